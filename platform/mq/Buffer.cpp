/*
 * Owns one malloc'd block with a zero byte after its bytes. allocate underlies assign and the copy
 * constructor, and moves hand the block over, leaving the source null and empty.
 */
#include "platform/mq/Buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace kv::mq {

CBuffer::~CBuffer() {
    std::free(m_bytes);
}

CBuffer::CBuffer(CBuffer&& other) noexcept
    : m_bytes(std::exchange(other.m_bytes, nullptr)), m_size(std::exchange(other.m_size, 0)) {}

CBuffer& CBuffer::operator=(CBuffer&& other) noexcept {
    if (this != &other) {
        std::free(m_bytes);
        m_bytes = std::exchange(other.m_bytes, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

CBuffer::CBuffer(const CBuffer& other) {
    if (!assign(other.m_bytes, other.m_size))
        throw std::bad_alloc();
}

CBuffer& CBuffer::operator=(const CBuffer& other) {
    if (this != &other) {
        // Copying first and then moving means that a failing copy throws before *this changes.
        CBuffer copy(other);
        *this = std::move(copy);
    }
    return *this;
}

bool CBuffer::allocate(std::size_t size) {
    clear();
    if (size == 0)
        return true;
    // size + 1 would wrap to zero here, so the largest size is refused.
    if (size == static_cast<std::size_t>(-1))
        return false;
    m_bytes = static_cast<char*>(std::malloc(size + 1));
    if (m_bytes == nullptr)
        return false;
    m_bytes[size] = '\0';
    m_size = size;
    return true;
}

bool CBuffer::assign(const void* data, std::size_t size) {
    if (!allocate(size))
        return false;
    if (size != 0)
        std::memcpy(m_bytes, data, size);
    return true;
}

void CBuffer::clear() {
    std::free(m_bytes);
    m_bytes = nullptr;
    m_size = 0;
}

char* CBuffer::release() {
    // An empty buffer hands out a calloc'd one-byte block holding only the zero byte. It is null
    // only if that calloc fails.
    char* out = m_bytes != nullptr ? m_bytes : static_cast<char*>(std::calloc(1, 1));
    m_bytes = nullptr;
    m_size = 0;
    return out;
}

} // namespace kv::mq
