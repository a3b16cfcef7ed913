#include "common/HL7.h"

#include "common/DataFile.h"
#include "common/ProgramLog.h"

#include "platform/fs/File.h"

#include <cstdio>
#include <new>

namespace {
// Starting size of the buffer that collects one segment's text; a longer
// segment grows it as far as memory allows.
constexpr size_t kBufferSize = 32384;
} // namespace

CHL7::CHL7() = default;

CHL7::CHL7(CDataFile& file) {
    ProgramLog().WriteObject("CHL7(pDF)");
    BuildSegments(file);
}

CHL7::CHL7(CDataFile* file) {
    ProgramLog().WriteObject("CHL7(pDF)");
    if (file)
        BuildSegments(*file);
}

CHL7::~CHL7() {
    ProgramLog().WriteObject("~CHL7");
}

bool CHL7::BuildSegments(CDataFile& file) {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("BuildSegments()");
    // Bytes as they are: CR is a segment end of its own and must not be
    // folded into a line end.
    kv::fs::FilePtr in = file.OpenToRead();
    log.WriteVinfo("HL7 File to process: [%s]", file.getPathFile());
    if (!in) {
        log.WriteError("Failed to open Data File for READ");
        return false;
    }

    log.WriteVinfo("Begin extract loop");
    std::string text;
    try {
        text.reserve(kBufferSize);
    } catch (const std::bad_alloc&) {
        log.WriteError("Cannot malloc memory in BuildSegments()");
        return true;
    }
    log.WriteVinfo("Memory allocated");

    int lines = 0;
    bool ok = true;
    auto addSegment = [&]() {
        if (text.empty())
            return;
        log.WriteVinfo("Create Segment [%d]", lines);
        auto segment = std::make_unique<CSegment>();
        segment->Parse(text);
        m_segments.push_back(std::move(segment));
        text.clear();
    };
    try {
        char block[65536];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, in.get())) > 0) {
            size_t start = 0;
            for (size_t i = 0; i < n; ++i) {
                const char c = block[i];
                if (c != '\r' && c != '\n' && c != '\v')
                    continue;
                text.append(block + start, i - start);
                start = i + 1;
                if (c == '\r')
                    ++lines;
                addSegment();
            }
            text.append(block + start, n - start);
        }
        addSegment();
    } catch (const std::bad_alloc&) {
        log.WriteError("Cannot realloc memory in BuildSegments()");
        ok = false;
    }
    if (!ok)
        return false;
    log.WriteVinfo("Lines read: %d", lines);
    std::string().swap(text);
    log.WriteVinfo("Memory free - loop ended");
    return true;
}

CSegment* CHL7::getFirstSegment(const std::string& name) {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("getFirstSegment()");
    log.WriteVinfo("Segment is: " + name);
    m_searchName = name;
    m_position = 0;
    if (m_segments.empty() || name.empty())
        return &m_empty;
    for (size_t i = 0; i < m_segments.size(); ++i) {
        if (m_segments[i]->IsNamed(name)) {
            m_position = i;
            return m_segments[i].get();
        }
    }
    log.WriteVinfo("no more segments found - exit with empty segment");
    return &m_empty;
}

CSegment* CHL7::getNextSegment() {
    for (size_t i = m_position + 1; i < m_segments.size(); ++i) {
        if (m_segments[i]->IsNamed(m_searchName)) {
            m_position = i;
            return m_segments[i].get();
        }
    }
    ProgramLog().WriteVinfo("Segment not found - exit with empty segment");
    // Parked past the end so that every further call finds nothing too.
    m_position = m_segments.size();
    return &m_empty;
}

int CHL7::getSegmentCount() {
    ProgramLog().WriteFunc("getSegmentCount()");
    return static_cast<int>(m_segments.size());
}

std::vector<CSegment*> CHL7::getSegments() const {
    std::vector<CSegment*> list;
    list.reserve(m_segments.size());
    for (const auto& segment : m_segments)
        list.push_back(segment.get());
    return list;
}
