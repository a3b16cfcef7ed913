/*
 * Splits an HL7 segment into fields by recording each field's offset and length instead of copying
 * its text. The text is either owned in m_text (Parse) or borrowed from a batch string (ParseAt),
 * and Source() picks which one to read. Both paths end in Split, which fills m_fields once per
 * object. getField then cuts fields out of that text on demand, and every copy owns its text.
 */
#include "common/Segment.h"

#include "common/ProgramLog.h"

#include <new>

CSegment::CSegment() = default;

CSegment::CSegment(const std::string& text) {
    Parse(text);
}

// Only the segment's m_length bytes from m_base on are copied, so the copy keeps the same relative
// field offsets with m_base 0 and no borrowed source.
CSegment::CSegment(const CSegment& other)
    : m_parsed(other.m_parsed), m_name(other.m_name),
      m_text(other.Source(), other.m_base, other.m_length), m_length(other.m_length),
      m_fields(other.m_fields) {}

CSegment& CSegment::operator=(const CSegment& other) {
    if (this != &other) {
        // Building the full copy first leaves this object unchanged if copying throws.
        CSegment copy(other);
        m_parsed = copy.m_parsed;
        m_name = std::move(copy.m_name);
        m_text = std::move(copy.m_text);
        m_source = nullptr;
        m_base = 0;
        m_length = copy.m_length;
        m_fields = std::move(copy.m_fields);
    }
    return *this;
}

CSegment::~CSegment() = default;

bool CSegment::Parse(const std::string& text) {
    if (m_parsed)
        return false;
    if (text.empty()) {
        ProgramLog().WriteInfo("Segment is empty ?????");
        return false;
    }
    try {
        // The fields end at the first CR after the first separator, which
        // ends the last one, so a text without one and a text cut at a CR
        // split alike.
        const size_t cr = text.size() >= 4 ? text.find('\r', 4) : std::string::npos;
        m_text = text.substr(0, cr == std::string::npos ? text.size() : cr);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_source = nullptr;
    m_base = 0;
    m_length = static_cast<std::uint32_t>(m_text.size());
    return Split(m_text);
}

bool CSegment::ParseAt(const std::string& source, size_t offset, size_t length) {
    if (m_parsed)
        return false;
    if (length == 0) {
        ProgramLog().WriteInfo("Segment is empty ?????");
        return false;
    }
    // Offsets are kept as 32-bit values and UINT32_MAX marks the separator field, so an offset
    // that large is refused.
    if (offset >= kSeparatorField)
        return false;
    m_source = &source;
    m_base = static_cast<std::uint32_t>(offset);
    m_length = static_cast<std::uint32_t>(length);
    return Split(std::string_view(source).substr(offset, length));
}

bool CSegment::Split(std::string_view text) {
    try {
        // Throwing here sends oversized text through the same cleanup as a failed allocation and
        // keeps every offset below the marker value.
        if (text.size() >= kSeparatorField)
            throw std::bad_alloc();
        m_name = std::string(text.substr(0, 3));
        m_fields.push_back({kSeparatorField, 0}); // field 0, the name
        if (m_name == "MSH")
            m_fields.push_back({kSeparatorField, 1});
        // Offset 3 holds the first separator (for MSH the separator itself).
        if (text.size() >= 4) {
            size_t from = 4;
            // For "PID|1|abc" this yields (4,1) "1" and then the last field (6,3) "abc".
            // "MSH|^~\&|A" gives the name, the separator, "^~\&" and "A", and "PID|" ends with one
            // empty field.
            for (size_t bar; (bar = text.find('|', from)) != std::string_view::npos; from = bar + 1)
                m_fields.push_back({static_cast<std::uint32_t>(from),
                                    static_cast<std::uint32_t>(bar - from)});
            m_fields.push_back({static_cast<std::uint32_t>(from),
                                static_cast<std::uint32_t>(text.size() - from)});
        }
        m_fields.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        // m_parsed stays false here, so a later Parse or ParseAt may try again.
        m_fields.clear();
        m_text.clear();
        m_source = nullptr;
        return false;
    }
    m_parsed = true;
    return true;
}

std::string CSegment::getField(int number) const {
    if (number < 0 || static_cast<size_t>(number) >= m_fields.size()) {
        ProgramLog().WriteVinfo("Invlaid field number %d - Segment [%s] has %d fields", number,
                                m_name, getFieldCount());
        return "";
    }
    const Field& field = m_fields[static_cast<size_t>(number)];
    // Marker fields hold no text: a length of 0 is the name (field 0) and a length of 1 is MSH's
    // separator.
    if (field.offset == kSeparatorField)
        return field.length == 0 ? m_name : std::string("|");
    // Field offsets are relative to the segment's start, and m_base is 0 for owned text.
    return Source().substr(m_base + field.offset, field.length);
}
