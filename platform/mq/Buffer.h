#pragma once

#include <cstddef>
#include <string_view>

namespace kv::mq {

// A message's bytes in one malloc'd block, with a zero byte after them. The
// block can be handed on as it is to a caller that frees it with free():
// a large message then travels from the socket to its reader without being
// copied on the way. Copying a buffer copies the bytes; running out of
// memory there throws std::bad_alloc, as a container would.
class CBuffer {
public:
    CBuffer() = default;
    ~CBuffer();
    CBuffer(CBuffer&& other) noexcept;
    CBuffer& operator=(CBuffer&& other) noexcept;
    CBuffer(const CBuffer& other);
    CBuffer& operator=(const CBuffer& other);

    // Room for `size` bytes (not cleared) and the zero byte after them;
    // false, and empty, when memory runs out.
    bool allocate(std::size_t size);
    // A copy of the bytes; false, and empty, when memory runs out.
    bool assign(const void* data, std::size_t size);
    void clear();

    // Never null: an empty buffer reads as "".
    const char* data() const { return m_bytes ? m_bytes : ""; }
    // Where to write the bytes; null when empty.
    char* bytes() { return m_bytes; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::string_view view() const { return {data(), m_size}; }

    // Gives the block to the caller, who frees it: size() bytes and a zero
    // byte after them (an empty buffer gives a block of that byte alone).
    // Null when that byte cannot be had. The buffer is empty afterwards.
    char* release();

private:
    char* m_bytes = nullptr;
    std::size_t m_size = 0;
};

} // namespace kv::mq
