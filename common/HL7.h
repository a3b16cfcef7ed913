#pragma once
// An HL7 file read into its segments, in file order, with a search by
// segment name that callers step through (first, next, next ...).
//
// A batch can be tens of megabytes of short segments, so the file's bytes
// are held once and a segment is split into its fields only when somebody
// asks for it; one asked for stays, owned here, as long as this object.

#include "common/Segment.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CDataFile;

class CHL7 {
public:
    CHL7();
    explicit CHL7(CDataFile& file);
    explicit CHL7(CDataFile* file);
    CHL7(const CHL7&) = delete;
    CHL7& operator=(const CHL7&) = delete;
    virtual ~CHL7();

    // Reads the file's segments (CR, LF and VT end a segment); false when the
    // file cannot be opened or memory runs out part way.
    bool BuildSegments(CDataFile& file);

    // The searches never return null: when nothing matches they return an
    // empty segment (CSegment::IsEmpty). Segments stay owned by this object.
    CSegment* getFirstSegment(const std::string& name);
    CSegment* getNextSegment();

    int getSegmentCount();
    // The segments in file order; the pointers are still owned here. Every
    // segment is split and kept: a pass over a large batch uses
    // VisitSegments.
    std::vector<CSegment*> getSegments();
    // Hands each segment in file order to `visit` until it returns false;
    // a segment not asked for before is split for the call only.
    void VisitSegments(const std::function<bool(const CSegment&)>& visit);

private:
    // Where a segment's text lies in the batch.
    struct Span {
        std::uint32_t offset;
        std::uint32_t length;
    };
    bool IsNamedAt(size_t index, const std::string& name) const;
    CSegment* SegmentAt(size_t index);

    std::string m_batch;
    std::vector<Span> m_spans;
    std::unordered_map<size_t, std::unique_ptr<CSegment>> m_segments; // split ones, by index
    CSegment m_empty;
    std::string m_searchName;
    size_t m_position = 0;
};
