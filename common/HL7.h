#pragma once
// An HL7 file read into its segments, in file order, with a search by
// segment name that callers step through (first, next, next ...).

#include "common/Segment.h"

#include <cstddef>
#include <memory>
#include <string>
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
    // The segments in file order; the pointers are still owned here.
    std::vector<CSegment*> getSegments() const;

private:
    std::vector<std::unique_ptr<CSegment>> m_segments;
    CSegment m_empty;
    std::string m_searchName;
    size_t m_position = 0;
};
