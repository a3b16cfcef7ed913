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
        // The closing CR ends the last field, so a text without one and a
        // text cut at a CR split alike.
        const std::string work = text + '\r';
        int number = 0;
        m_fields[number] = m_name;
        if (m_name == "MSH")
            m_fields[++number] = "|";
        std::string collected;
        // Offset 3 holds the first separator (for MSH the separator itself).
        for (size_t i = 4; i < work.size(); ++i) {
            const char c = work[i];
            if (c == '|' || c == '\r') {
                m_fields[++number] = collected;
                collected.clear();
                if (c == '\r')
                    break;
            } else {
                collected += c;
            }
        }
    } catch (const std::bad_alloc&) {
        m_fields.clear();
        return false;
    }
    m_parsed = true;
    return true;
}

std::string CSegment::getField(int number) const {
    const auto it = m_fields.find(number);
    if (it == m_fields.end()) {
        ProgramLog().WriteVinfo("Invlaid field number %d - Segment [%s] has %d fields", number,
                                m_name, getFieldCount());
        return "";
    }
    return it->second;
}
