#include "common/Segment.h"

#include "common/ProgramLog.h"

#include <new>

CSegment::CSegment() = default;

CSegment::CSegment(const std::string& text) {
    Parse(text);
}

CSegment::~CSegment() = default;

bool CSegment::Parse(const std::string& text) {
    if (m_parsed)
        return false;
    if (text.empty()) {
        ProgramLog().WriteInfo("Segment is empty ?????");
        return false;
    }
    m_name = text.substr(0, 3);
    try {
        m_fields.push_back({kSeparatorField, 0}); // field 0, the name
        if (m_name == "MSH")
            m_fields.push_back({kSeparatorField, 1});
        // Offset 3 holds the first separator (for MSH the separator itself);
        // the fields follow up to the first CR after it, which ends the last
        // one, so a text without one and a text cut at a CR split alike.
        if (text.size() >= 4) {
            const size_t cr = text.find('\r', 4);
            m_text = text.substr(0, cr == std::string::npos ? text.size() : cr);
            if (m_text.size() >= kSeparatorField)
                throw std::bad_alloc();
            size_t from = 4;
            for (size_t bar; (bar = m_text.find('|', from)) != std::string::npos; from = bar + 1)
                m_fields.push_back({static_cast<std::uint32_t>(from),
                                    static_cast<std::uint32_t>(bar - from)});
            m_fields.push_back({static_cast<std::uint32_t>(from),
                                static_cast<std::uint32_t>(m_text.size() - from)});
        }
        m_fields.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        m_fields.clear();
        m_text.clear();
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
    if (field.offset == kSeparatorField)
        return field.length == 0 ? m_name : std::string("|");
    return m_text.substr(field.offset, field.length);
}
