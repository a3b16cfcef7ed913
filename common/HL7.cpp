#include "common/HL7.h"

#include "common/DataFile.h"
#include "common/ProgramLog.h"

#include "platform/fs/File.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string_view>
#include <sys/stat.h>

namespace {
// Starting size of the buffer that collects the batch; a larger batch grows
// it as far as memory allows.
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
    const size_t first = m_batch.size();
    try {
        m_batch.reserve(first + kBufferSize);
    } catch (const std::bad_alloc&) {
        log.WriteError("Cannot malloc memory in BuildSegments()");
        return true;
    }
    log.WriteVinfo("Memory allocated");
    // Room for the whole file at once: growing as it is read would hold an
    // old and a new copy of a large batch together. Without it the batch
    // grows as it is read, as far as memory allows.
    struct stat info {};
    if (const int fd = ::fileno(in.get()); fd >= 0 && ::fstat(fd, &info) == 0 && info.st_size > 0) {
        try {
            m_batch.reserve(first + static_cast<size_t>(info.st_size));
        } catch (const std::bad_alloc&) {
        }
    }

    bool readAll = true;
    try {
        char block[65536];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, in.get())) > 0) {
            // Offsets are kept in 32 bits: a batch beyond 4 GiB is refused
            // as one that memory cannot hold.
            if (m_batch.size() + n >= UINT32_MAX)
                throw std::bad_alloc();
            m_batch.append(block, n);
        }
    } catch (const std::bad_alloc&) {
        readAll = false;
    }

    // CR, LF and VT end a segment; what lies between two ends is one. What
    // was read before memory ran out still gives its segments.
    int lines = 0;
    size_t start = first;
    const auto addSegment = [&](size_t end) {
        if (end == start)
            return;
        log.WriteVinfo("Create Segment [%d]", lines);
        m_spans.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start)});
    };
    try {
        for (size_t i = first; i < m_batch.size(); ++i) {
            const char c = m_batch[i];
            if (c != '\r' && c != '\n' && c != '\v')
                continue;
            if (c == '\r')
                ++lines;
            addSegment(i);
            start = i + 1;
        }
        if (readAll)
            addSegment(m_batch.size());
        m_spans.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        readAll = false;
    }
    if (!readAll) {
        log.WriteError("Cannot realloc memory in BuildSegments()");
        return false;
    }
    log.WriteVinfo("Lines read: %d", lines);
    log.WriteVinfo("Memory free - loop ended");
    return true;
}

bool CHL7::IsNamedAt(size_t index, const std::string& name) const {
    const Span& span = m_spans[index];
    // A segment's name is its first three bytes, as CSegment takes it.
    return std::string_view(m_batch).substr(span.offset, std::min<size_t>(span.length, 3)) == name;
}

CSegment* CHL7::SegmentAt(size_t index) {
    std::unique_ptr<CSegment>& kept = m_segments[index];
    if (!kept) {
        kept = std::make_unique<CSegment>();
        const Span& span = m_spans[index];
        kept->ParseAt(m_batch, span.offset, span.length);
    }
    return kept.get();
}

CSegment* CHL7::getFirstSegment(const std::string& name) {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("getFirstSegment()");
    log.WriteVinfo("Segment is: " + name);
    m_searchName = name;
    m_position = 0;
    if (m_spans.empty() || name.empty())
        return &m_empty;
    for (size_t i = 0; i < m_spans.size(); ++i) {
        if (IsNamedAt(i, name)) {
            m_position = i;
            return SegmentAt(i);
        }
    }
    log.WriteVinfo("no more segments found - exit with empty segment");
    return &m_empty;
}

CSegment* CHL7::getNextSegment() {
    for (size_t i = m_position + 1; i < m_spans.size(); ++i) {
        if (IsNamedAt(i, m_searchName)) {
            m_position = i;
            return SegmentAt(i);
        }
    }
    ProgramLog().WriteVinfo("Segment not found - exit with empty segment");
    // Parked past the end so that every further call finds nothing too.
    m_position = m_spans.size();
    return &m_empty;
}

int CHL7::getSegmentCount() {
    ProgramLog().WriteFunc("getSegmentCount()");
    return static_cast<int>(m_spans.size());
}

std::vector<CSegment*> CHL7::getSegments() {
    std::vector<CSegment*> list;
    list.reserve(m_spans.size());
    for (size_t i = 0; i < m_spans.size(); ++i)
        list.push_back(SegmentAt(i));
    return list;
}

void CHL7::VisitSegments(const std::function<bool(const CSegment&)>& visit) {
    for (size_t i = 0; i < m_spans.size(); ++i) {
        if (const auto kept = m_segments.find(i); kept != m_segments.end()) {
            if (!visit(*kept->second))
                return;
            continue;
        }
        CSegment segment;
        segment.ParseAt(m_batch, m_spans[i].offset, m_spans[i].length);
        if (!visit(segment))
            return;
    }
}
