/*
 * Checks how HL7 text is split into segments and fields, and how CHL7 reads a data file into a
 * batch of segments and hands them out. CSegment is tested on its own for field splitting, parsing
 * only once, fields out of range and exact name checks. CHL7 is then fed files through the
 * fixture's helper to cover segment end characters and very large segments. Further tests cover
 * the getFirstSegment/getNextSegment search cursor, pointers staying valid when more files are
 * added, copies, and the VisitSegments pass. In every case shown, a failed search returns an empty
 * segment rather than null, so the result can be tested with IsEmpty.
 */
#include "common/HL7.h"
#include "common/DataFile.h"
#include "common/Segment.h"
#include "tests/common/WebTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Collects every field of a segment, name included, so a whole parse can be compared in one
// expectation.
std::vector<std::string> Fields(const CSegment& segment) {
    std::vector<std::string> fields;
    for (int i = 0; i < segment.getFieldCount(); ++i)
        fields.push_back(segment.getField(i));
    return fields;
}

std::vector<std::string> Names(CHL7& hl7) {
    std::vector<std::string> names;
    for (const CSegment* segment : hl7.getSegments())
        names.push_back(segment->getName());
    return names;
}

class SegmentTest : public kv::test::LoggedDriveTree {};

// MSH counts the field separator itself as field 1, so MSH|^~\&|APP has four fields while FHS,
// another header, gets three. A trailing bar adds one empty field. A bare name gives only itself,
// except MSH, which still gets its separator field.
TEST_F(SegmentTest, SplitsFieldsWithMshCountingItsSeparator) {
    struct Case {
        const char* text;
        std::vector<std::string> fields;
    } cases[] = {
        {"MSH|^~\\&|APP", {"MSH", "|", "^~\\&", "APP"}},
        {"PID|1||X", {"PID", "1", "", "X"}},
        {"PID", {"PID"}},
        {"MSH", {"MSH", "|"}},
        {"PI", {"PI"}},
        {"PID|", {"PID", ""}},
        {"OBX|A|", {"OBX", "A", ""}},
        // FHS is numbered like any ordinary segment.
        {"FHS|^~\\&|LAB", {"FHS", "^~\\&", "LAB"}},
        // Components and repetitions stay inside their field.
        {"PID|1|^A~B&C|", {"PID", "1", "^A~B&C", ""}},
        // A CR inside the text ends the segment there.
        {"OBR|1\r|2", {"OBR", "1"}},
    };
    for (const auto& c : cases) {
        CSegment segment;
        ASSERT_TRUE(segment.Parse(c.text)) << c.text;
        EXPECT_TRUE(segment.IsParsed());
        EXPECT_EQ(Fields(segment), c.fields) << c.text;
    }
}

TEST_F(SegmentTest, ParsesOnceAndRefusesEmptyText) {
    CSegment segment("PID|1");
    EXPECT_TRUE(segment.IsParsed());
    // A second Parse of a segment that is already parsed is refused, and the first content stays.
    EXPECT_FALSE(segment.Parse("OBX|2"));
    EXPECT_EQ(segment.getName(), "PID");
    EXPECT_EQ(segment.getField(1), "1");

    CSegment empty;
    // Empty text is refused: the segment stays unparsed and empty with no fields, and an Info
    // entry is logged.
    EXPECT_FALSE(empty.Parse(""));
    EXPECT_FALSE(empty.IsParsed());
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.getFieldCount(), 0);
    EXPECT_TRUE(logHas("Info", "Segment is empty ?????"));
}

TEST_F(SegmentTest, FieldOutsideTheSegmentIsEmptyAndLogged) {
    CSegment segment("MSH|^~\\&|APP");
    ASSERT_EQ(segment.getFieldCount(), 4);
    // Index 4 equals the field count, so it is one past the end. Both 4 and -1 give an empty
    // string and a Vinfo entry naming the segment and its count.
    EXPECT_EQ(segment.getField(4), "");
    EXPECT_EQ(segment.getField(-1), "");
    EXPECT_TRUE(logHas("Vinfo", "Invlaid field number 4 - Segment [MSH] has 4 fields"));
    EXPECT_TRUE(logHas("Vinfo", "Invlaid field number -1 - Segment [MSH] has 4 fields"));
}

TEST_F(SegmentTest, NameTestsAreExact) {
    CSegment pid("PID|1");
    EXPECT_TRUE(pid.IsPID());
    EXPECT_TRUE(pid.IsNamed("PID"));
    // Name checks are case-sensitive.
    EXPECT_FALSE(pid.IsNamed("pid"));
    EXPECT_FALSE(pid.IsMSH() || pid.IsFHS() || pid.IsFTS() || pid.IsORC() || pid.IsPV1() ||
                 pid.IsGT1() || pid.IsIN1() || pid.IsOBR() || pid.IsOBX());
    EXPECT_TRUE(CSegment("FHS|x").IsFHS());
    EXPECT_TRUE(CSegment("FTS|1").IsFTS());
    EXPECT_TRUE(CSegment("ORC|1").IsORC());
    EXPECT_TRUE(CSegment("PV1|1").IsPV1());
    EXPECT_TRUE(CSegment("GT1|1").IsGT1());
    EXPECT_TRUE(CSegment("IN1|1").IsIN1());
    EXPECT_TRUE(CSegment("OBR|1").IsOBR());
    EXPECT_TRUE(CSegment("OBX|1").IsOBX());
}

class HL7Test : public kv::test::LoggedDriveTree {
protected:
    // Each call overwrites the same in.hl7 and returns a CDataFile for it; segments already built
    // from earlier contents do not change when it is rewritten.
    CDataFile file(const std::string& bytes) {
        writeFile("c:\\data\\in.hl7", bytes);
        return CDataFile("c:\\data", "in.hl7");
    }
};

TEST_F(HL7Test, SegmentEndsGiveTheSameSegmentsAndCountCarriageReturns) {
    // CR, LF and VT each end a segment, and empty pieces between them are dropped. The logged line
    // count counts only CR characters. The blank-lines case has two CRs before MSH and three
    // after, giving 5, while the LF and VT case logs 0.
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> names;
        int lines;
    } cases[] = {
        {"CR", "MSH|^~\\&|A\rPID|1\rOBX|1\r", {"MSH", "PID", "OBX"}, 3},
        {"CR LF", "MSH|^~\\&|A\r\nPID|1\r\nOBX|1\r\n", {"MSH", "PID", "OBX"}, 3},
        {"LF and VT", "\vMSH|^~\\&|A\nPID|1\vOBX|1", {"MSH", "PID", "OBX"}, 0},
        {"no closing CR", "MSH|^~\\&|A\rPID|1\rOBX|1", {"MSH", "PID", "OBX"}, 2},
        {"blank lines", "\r\r\nMSH|^~\\&|A\r\r\r", {"MSH"}, 5},
        {"empty", "", {}, 0},
    };
    for (const auto& c : cases) {
        CDataFile in = file(c.bytes);
        CHL7 hl7(in);
        EXPECT_EQ(Names(hl7), c.names) << c.what;
        EXPECT_EQ(hl7.getSegmentCount(), static_cast<int>(c.names.size())) << c.what;
        EXPECT_TRUE(logHas("Vinfo", "Lines read: " + std::to_string(c.lines))) << c.what;
    }
}

TEST_F(HL7Test, ReadsTheFieldsOfEachSegment) {
    CDataFile in = file("MSH|^~\\&|LAB||||||ORU^R01|42\rPID|1||123||DOE^JOHN\r");
    // A pointer to the CDataFile works as well as a reference; this constructor logs as CHL7(pDF).
    CHL7 hl7(&in);
    CSegment* msh = hl7.getFirstSegment("MSH");
    ASSERT_FALSE(msh->IsEmpty());
    // Because the separator counts as field 1, ORU^R01 is field 9 and 42 is field 10.
    EXPECT_EQ(msh->getField(9), "ORU^R01");
    EXPECT_EQ(msh->getField(10), "42");
    EXPECT_EQ(hl7.getFirstSegment("PID")->getField(5), "DOE^JOHN");
    EXPECT_TRUE(logHas("Object", "CHL7(pDF)"));
    EXPECT_TRUE(logHas("Vinfo", "HL7 File to process: [c:\\data\\in.hl7]"));
    EXPECT_TRUE(logHas("Vinfo", "Create Segment [1]"));
}

TEST_F(HL7Test, MissingFileGivesNoSegmentsAndAnError) {
    CDataFile missing("c:\\data", "none.hl7");
    // A missing file leaves the batch empty, searches still return the empty segment, and
    // BuildSegments on the same missing file returns false.
    CHL7 hl7(missing);
    EXPECT_EQ(hl7.getSegmentCount(), 0);
    EXPECT_TRUE(hl7.getFirstSegment("MSH")->IsEmpty());
    EXPECT_TRUE(hl7.getNextSegment()->IsEmpty());
    EXPECT_TRUE(logHas("ERROR", "Failed to open Data File for READ"));
    EXPECT_FALSE(CHL7().BuildSegments(missing));
}

TEST_F(HL7Test, SegmentOfSeveralMegabytesIsReadWhole) {
    // A single field of 6 * 1024 * 1024 + 7 bytes must come back unchanged, with the fields on
    // both sides of it intact.
    const std::string big(6 * 1024 * 1024 + 7, 'x');
    CDataFile in = file("MSH|^~\\&|A\rOBX|1|" + big + "|end\rPID|2\r");
    CHL7 hl7(in);
    ASSERT_EQ(Names(hl7), (std::vector<std::string>{"MSH", "OBX", "PID"}));
    CSegment* obx = hl7.getFirstSegment("OBX");
    EXPECT_EQ(obx->getFieldCount(), 4);
    EXPECT_EQ(obx->getField(2), big);
    EXPECT_EQ(obx->getField(3), "end");
}

TEST_F(HL7Test, SearchesStepThroughOneNameAndStayEmptyAtTheEnd) {
    // getNextSegment stops only on the name passed to the last getFirstSegment. After the last
    // match it keeps returning the empty segment however often it is called.
    CDataFile in = file("MSH|^~\\&|1\rPID|a\rMSH|^~\\&|2\rPID|b\rMSH|^~\\&|3\r");
    CHL7 hl7(in);
    EXPECT_EQ(hl7.getFirstSegment("MSH")->getField(3), "1");
    EXPECT_EQ(hl7.getNextSegment()->getField(3), "2");
    EXPECT_EQ(hl7.getNextSegment()->getField(3), "3");
    EXPECT_TRUE(hl7.getNextSegment()->IsEmpty());
    EXPECT_TRUE(hl7.getNextSegment()->IsEmpty());
    EXPECT_TRUE(logHas("Vinfo", "Segment not found - exit with empty segment"));

    // A new search starts again from the top, for its own name only.
    EXPECT_EQ(hl7.getFirstSegment("PID")->getField(1), "a");
    EXPECT_EQ(hl7.getNextSegment()->getField(1), "b");
    EXPECT_TRUE(hl7.getNextSegment()->IsEmpty());
    EXPECT_TRUE(logHas("Info", "Segment is: PID"));
}

TEST_F(HL7Test, SearchForAbsentOrEmptyNameGivesTheEmptySegment) {
    CDataFile in = file("MSH|^~\\&|1\rPID|a\r");
    CHL7 hl7(in);
    // An absent name logs the no-more-segments message. getNextSegment after a failed search stays
    // empty, as do a search for an empty name and a search in a batch that has read nothing.
    EXPECT_TRUE(hl7.getFirstSegment("OBX")->IsEmpty());
    EXPECT_TRUE(logHas("Vinfo", "no more segments found - exit with empty segment"));
    EXPECT_TRUE(hl7.getNextSegment()->IsEmpty());
    EXPECT_TRUE(hl7.getFirstSegment("")->IsEmpty());
    EXPECT_TRUE(hl7.getNextSegment()->IsEmpty());
    EXPECT_TRUE(CHL7().getFirstSegment("MSH")->IsEmpty());
}

TEST_F(HL7Test, SegmentListCopySharesTheSegments) {
    CDataFile in = file("MSH|^~\\&|1\rPID|a\r");
    CHL7 hl7(in);
    // The vector holds the same pointers the searches return, so it is a list of views on the
    // batch, not a list of copies.
    const std::vector<CSegment*> list = hl7.getSegments();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], hl7.getFirstSegment("MSH"));
    EXPECT_EQ(list[1], hl7.getFirstSegment("PID"));
}

// Segments handed out stay right while their CHL7 lives, also when another
// file read into it moves the batch in memory, and a copy stands alone.
TEST_F(HL7Test, SegmentsHandedOutStayRightWhenTheBatchGrows) {
    // The one-megabyte OBX that BuildSegments adds makes the batch grow. msh must still point at
    // the first MSH and match the copy taken before. The count becomes 3 because new segments are
    // added to those already there.
    CDataFile first = file("MSH|^~\\&|LAB|X\rPID|1|2\r");
    CHL7 hl7(first);
    CSegment* msh = hl7.getFirstSegment("MSH");
    CSegment copy = *msh;
    CDataFile more = file("OBX|" + std::string(1 << 20, 'v') + "\r");
    ASSERT_TRUE(hl7.BuildSegments(more));
    EXPECT_EQ(Fields(*msh), (std::vector<std::string>{"MSH", "|", "^~\\&", "LAB", "X"}));
    EXPECT_EQ(Fields(copy), Fields(*msh));
    EXPECT_EQ(hl7.getSegmentCount(), 3);
    EXPECT_EQ(hl7.getFirstSegment("OBX")->getField(1).size(), size_t{1} << 20);
}

TEST_F(HL7Test, ACopyOfASegmentOutlivesItsBatch) {
    CSegment copy;
    {
        CDataFile in = file("MSH|^~\\&|LAB\rPID|1|2\r");
        CHL7 hl7(in);
        // Assignment copies the fields, so the copy can still read them after the CHL7 and its
        // file are gone.
        copy = *hl7.getFirstSegment("PID");
    }
    EXPECT_EQ(Fields(copy), (std::vector<std::string>{"PID", "1", "2"}));
    EXPECT_TRUE(copy.IsPID());
}

// A pass over a batch sees every segment in order, split as a search would
// split it, and ends where the visitor says; a segment a search handed out
// is the one the pass sees.
TEST_F(HL7Test, AVisitSeesTheSegmentsInOrderAndStopsWhenAsked) {
    // FTS makes the visitor return false, so ZZZ is read but never visited: five segments, four
    // seen. The LF and VT after PID end it only once, with no empty segment between them.
    CDataFile in = file("MSH|^~\\&|1\rPID|a|b\n\vOBX|x\rFTS|9\rZZZ|after\r");
    CHL7 hl7(in);
    const CSegment* pid = hl7.getFirstSegment("PID");
    std::vector<std::vector<std::string>> seen;
    bool pidKept = false;
    hl7.VisitSegments([&](const CSegment& segment) {
        seen.push_back(Fields(segment));
        // Comparing addresses shows that the visit passes the stored segment itself, the same
        // object getFirstSegment returned.
        pidKept = pidKept || &segment == pid;
        return !segment.IsFTS();
    });
    const std::vector<std::vector<std::string>> expected = {
        {"MSH", "|", "^~\\&", "1"}, {"PID", "a", "b"}, {"OBX", "x"}, {"FTS", "9"}};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(pidKept);
    EXPECT_EQ(hl7.getSegmentCount(), 5);
}

} // namespace
