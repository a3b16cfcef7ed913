// HL7 acknowledgements (MSA replies) and the patient list in the audit log.

#include "client/ProcessHL7.h"
#include "common/HL7.h"
#include "tests/client/FilingFixture.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using kv::test::FilingFixture;

// Fixture for the HL7 tests. It files text as a received message and reads the audit log from a
// chosen point, so each test checks only the lines it caused itself.
class ProcessHL7Test : public FilingFixture {
protected:
    // Files the text as "in.hl7" and returns the parsed message in a unique_ptr. Tests dereference
    // it for BuildAck, ExtractPatientList and getPatientCount.
    std::unique_ptr<CHL7> hl7(const std::string& text) {
        CDataFile f = received("in.hl7", text);
        return std::make_unique<CHL7>(f);
    }
    // Returns the audit lines logged after the first start lines. start is clamped to the log
    // size, so a start past the end gives an empty vector rather than an iterator out of range.
    std::vector<std::string> auditFrom(size_t start) const {
        auto all = auditMessages();
        return {all.begin() + static_cast<long>(std::min(start, all.size())), all.end()};
    }
};

// In this one MSH segment, field 5 (RECVAPP) and the control id C001 are the values the
// acknowledgement echoes back. The segment ends in CR, as HL7 segments do.
const std::string kMsh1 = "MSH|^~\\&|LABAPP|LABFAC|RECVAPP|RECVFAC|20180518||ORU^R01|C001|P|2.3\r";

// The whole reply is compared byte for byte. RECVAPP from the input takes the place after the
// fixed sender, the given timestamp fills the date field, and C001 appears twice: as the reply's
// control id and again in MSA.
TEST_F(ProcessHL7Test, AckTextIsByteExact) {
    CSegment msh(kMsh1);
    EXPECT_EQ(CProcessHL7::AckText("Vel0042", msh, "20180201090503"),
              "MSH|^~\\&|Kavren^Vel0042|RECVAPP|Xav|ZEVO^6093^N|20180201090503||ACK|C001|P|2.3|||"
              "NE|NE\rMSA|AA|C001||||\r");
}

// A destination that takes only the first `taken` messages.
class FullQueue : public CAckQueue {
public:
    // m_left counts the puts this queue will still accept.
    explicit FullQueue(int taken) : m_left(taken) {}
    // Uses post-decrement: with taken = 1, the first Put sees 1 and succeeds, and every later Put
    // sees 0 or less and fails.
    bool Put(const std::string&, const std::string&) override { return m_left-- > 0; }

private:
    int m_left;
};

// Each batch holds three messages, and a queue accepts 0, 1 or 2 of the replies. BuildAck must
// return false in every case, so one refused put fails the batch even after earlier replies went
// out.
TEST_F(ProcessHL7Test, AReplyThatWasNotSentIsReported) {
    for (int taken : {0, 1, 2}) {
        SCOPED_TRACE("replies taken: " + std::to_string(taken));
        auto file = hl7("FHS|^~\\&\r" + kMsh1 + "MSH|^~\\&|L|F|R2|RF|T||ORU^R01|C002|P|2.3\r" +
                        "MSH|^~\\&|L|F|R3|RF|T||ORU^R01|C003|P|2.3\rFTS|3\r");
        // CProcessHL7 takes a factory for its queue. Here the factory yields a FullQueue that
        // accepts taken messages.
        CProcessHL7 p([taken] { return std::make_unique<FullQueue>(taken); });
        // Stdout is captured only to keep it out of the test output; its content is not checked
        // here.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(p.BuildAck(*file));
        testing::internal::GetCapturedStdout();
    }
}

// One FHS/FTS batch holds three MSH segments: a plain ORU, an ORR that is not first, and a version
// 2.4 message. All three must be acknowledged on "hl7.acks".
TEST_F(ProcessHL7Test, EveryMshOfABatchIsAcknowledged) {
    auto file = hl7("FHS|^~\\&\r" + kMsh1 + "PID|1\rMSH|^~\\&|L|F|R2|RF|T||ORR^O02|C002|P|2.3\r" +
                    "MSH|^~\\&|L|F|R3|RF|T||ORU^R01|C003|P|2.4\rFTS|3\r");
    CProcessHL7 p(maker());
    testing::internal::CaptureStdout();
    EXPECT_TRUE(p.BuildAck(*file));
    // The test pins exactly two console lines even though three replies are put.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Message [HL7 MSA Sent]\nMessage [HL7 MSA Sent]\n");
    ASSERT_EQ(puts().size(), 3u);
    // Any 14-digit timestamp is accepted. Group 1 is the echoed receiver, and groups 2 and 3 are
    // the control id in MSH and MSA. The version is always 2.3, even for the message that said
    // 2.4.
    const std::regex shape(
        "MSH\\|\\^~\\\\&\\|Kavren\\^Vel0042\\|(R\\w*)\\|Xav\\|ZEVO\\^6093\\^N\\|"
        "\\d{14}\\|\\|ACK\\|(C\\d+)\\|P\\|2\\.3\\|\\|\\|NE\\|NE\rMSA\\|AA\\|(C\\d+)"
        "\\|\\|\\|\\|\r");
    const char* receivers[] = {"RECVAPP", "R2", "R3"};
    const char* ids[] = {"C001", "C002", "C003"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(puts()[i].first, "hl7.acks");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(puts()[i].second, m, shape)) << puts()[i].second;
        EXPECT_EQ(m[1], receivers[i]);
        EXPECT_EQ(m[2], ids[i]);
        EXPECT_EQ(m[3], ids[i]);
    }
}

// When the first MSH is an ORR, BuildAck still returns true but puts nothing, not even for the ORU
// that follows it.
TEST_F(ProcessHL7Test, OrrFirstIsNotAcknowledgedAtAll) {
    auto file = hl7("MSH|^~\\&|L|F|R|RF|T||ORR^O02|C1|P|2.3\r" + kMsh1);
    CProcessHL7 p(maker());
    testing::internal::CaptureStdout();
    EXPECT_TRUE(p.BuildAck(*file));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Receieved HL7 ORR from Server\n");
    EXPECT_TRUE(puts().empty());
    EXPECT_TRUE(logHas("Skipping ORR - don't ACK these!"));
}

// This batch has a PID but no MSH. Both calls fail, nothing is put and no audit lines are added;
// the three log lines show where parsing gave up.
TEST_F(ProcessHL7Test, NoMshMeansNoAckAndNoPatientList) {
    auto file = hl7("FHS|^~\\&\rPID|1||||SMITH^JOHN\rFTS|1\r");
    CProcessHL7 p(maker());
    const size_t start = auditMessages().size();
    EXPECT_FALSE(p.BuildAck(*file));
    EXPECT_FALSE(p.ExtractPatientList(*file));
    EXPECT_TRUE(puts().empty());
    EXPECT_TRUE(auditFrom(start).empty());
    EXPECT_TRUE(logHas("WARNING - No HL7 segments present"));
    EXPECT_TRUE(logHas("Count of fields [0]"));
    EXPECT_TRUE(logHas("WARNING - invalid HL7 message format"));
}

// ExtractPatientList accepts exactly "2.3" and "2.3.1"; a trailing space or an empty version is
// refused. BuildAck succeeds for all five cases, which gives five puts in total.
TEST_F(ProcessHL7Test, OnlyVersions23And231GetAPatientList) {
    const std::pair<const char*, bool> cases[] = {
        {"2.3", true}, {"2.3.1", true}, {"2.4", false}, {"2.3 ", false}, {"", false}};
    for (const auto& [version, listed] : cases) {
        auto file = hl7(std::string("MSH|^~\\&|L|F|R|RF|T||ORU^R01|C1|P|") + version +
                        "\rPID|1||||A^B\rPV1|1\rORC|1||0123456789X12345\rFTS|1\r");
        CProcessHL7 p(maker());
        const size_t start = auditMessages().size();
        EXPECT_EQ(p.ExtractPatientList(*file), listed) << version;
        EXPECT_EQ(auditFrom(start).empty(), !listed) << version;
        EXPECT_TRUE(p.BuildAck(*file)); // the acknowledgement does not care
    }
    EXPECT_EQ(puts().size(), 5u);
}

// A patient is listed only when PID, PV1 and ORC come in that order; a PID seen out of turn is
// passed over. The Global and Site lines come from FHS fields 9 and 11.
TEST_F(ProcessHL7Test, PatientListFollowsPidPv1OrcAndEndsAtFts) {
    auto file = hl7(kMsh1 + "FHS|^~\\&|a|b|c|d|e|f|GLOBAL42|h|SITE7\r"
                            "PID|1||||SMITH^JOHN^ALBERT^JR^DR\r"
                            "ORC|1||SKIPPEDXXXXYYYYY\r" // no PV1 yet: passed over
                            "PID|2||||OTHER^ONE\r"      // not expected yet: passed over
                            "PV1|1\rORC|1||0123456789X12345Z\r"
                            "PID|3||||JONES^MARY\rPV1|1\rORC|1||SHORT\r"
                            "PID|4||||NO^ORDER\r"
                            "FTS|1\rPID|5||||AFTER^END\rPV1|1\rORC|1||9999999999X99999\r");
    CProcessHL7 p(maker());
    const size_t start = auditMessages().size();
    EXPECT_TRUE(p.ExtractPatientList(*file));
    // The order number keeps its first 10 characters, a space, then characters 12 to 16. So
    // "0123456789X12345Z" gives "0123456789 12345", and "SHORT" gives "SHORT" followed by an empty
    // second part. The count is 5, which matches the five PID segments in the file, including the
    // one after FTS.
    EXPECT_EQ(auditFrom(start),
              (std::vector<std::string>{
                  "", "Extracted patients", "==================", "Global sequence File: GLOBAL42",
                  "Site specific File  : SITE7", "0123456789 12345 SMITH JOHN ALBERT",
                  "SHORT  JONES MARY", "Count of Patients: 5", "End of Patient List",
                  "==================="}));
}

// Without FTS the call returns false. The patient found is still written, but no header or trailer
// lines appear in the audit.
TEST_F(ProcessHL7Test, WithoutFtsTheListIsLeftAsFarAsItGot) {
    auto file = hl7(kMsh1 + "PID|1||||A^B\rPV1|1\rORC|1||0123456789X12345\r");
    CProcessHL7 p(maker());
    const size_t start = auditMessages().size();
    EXPECT_FALSE(p.ExtractPatientList(*file));
    EXPECT_EQ(auditFrom(start), std::vector<std::string>{"0123456789 12345 A B"});
    EXPECT_TRUE(logHas("WARNING - No FTS segment!"));
    // A message with an MSH but no PID gives a count of 0 and a warning.
    auto none = hl7(kMsh1);
    EXPECT_EQ(p.getPatientCount(*none), 0);
    EXPECT_TRUE(logHas("WARNING - No PID segments present"));
}

// Fields of 200000 characters and printf-style % sequences must pass through unchanged, into the
// reply and into the audit.
TEST_F(ProcessHL7Test, HugeFieldsAndPercentSignsAreHandled) {
    const std::string huge(200000, 'N');
    auto file = hl7("MSH|^~\\&|L|F|%s%d%x|RF|T||ORU^R01|" + huge + "|P|2.3\rPID|1||||" + huge +
                    "^X^Y^Z\rPV1|1\rORC|1||" + huge + "\rFTS|1\r");
    CProcessHL7 p(maker());
    const size_t start = auditMessages().size();
    EXPECT_TRUE(p.BuildAck(*file));
    ASSERT_EQ(puts().size(), 1u);
    EXPECT_NE(puts()[0].second.find("|%s%d%x|Xav|"), std::string::npos);
    EXPECT_TRUE(p.ExtractPatientList(*file));
    const auto audit = auditFrom(start);
    ASSERT_FALSE(audit.empty());
    // The order number is cut to 10 + 5 characters and only three name components appear, but the
    // 200000-character surname is written in full.
    EXPECT_EQ(audit[0], std::string(10, 'N') + " " + std::string(5, 'N') + " " + huge + " X Y");
}

} // namespace
