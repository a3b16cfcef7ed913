/*
 * Tests LogCapture, which hands out a descriptor, reads what is written to it, and passes the text
 * to a sink one line at a time. The tests also check that KeyRing sends RNP's diagnostics to such
 * a sink instead of standard error. The order of calls matters: a stdio stream must be flushed
 * before Drain can see its text, and it must be closed before Finish hands over a trailing line
 * that has no newline.
 */
#include "platform/pgp/LogCapture.h"
#include "platform/pgp/KeyRing.h"
#include "tests/platform/pgp/PgpTestWorld.h"

#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kv::pgp::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// RNP writes through a buffered C stream of its own on the descriptor.
TEST(LogCapture, HandsOverCompleteLinesAsTheyComeAndTheRestAtTheEnd) {
    std::vector<std::string> lines;
    LogCapture capture;
    capture.SetSink([&](std::string_view line) { lines.emplace_back(line); });
    FILE* stream = ::fdopen(capture.NewWriterDescriptor(), "a");
    ASSERT_NE(stream, nullptr);

    // "\r\n" ends a line just as "\n" does, and the carriage return is dropped. "[rnp] thi" has no
    // newline yet, so Drain holds it back.
    std::fprintf(stream, "[rnp] first\n[rnp] second\r\n[rnp] thi");
    std::fflush(stream);
    capture.Drain();
    EXPECT_THAT(lines, ElementsAre("[rnp] first", "[rnp] second"));

    // "rd\n" completes the held "[rnp] thi" as "[rnp] third". The empty line from "\n\n" adds no
    // entry, as the expectation on the next check shows.
    std::fprintf(stream, "rd\n\n[rnp] unfinished");
    std::fflush(stream);
    capture.Drain();
    EXPECT_THAT(lines, ElementsAre("[rnp] first", "[rnp] second", "[rnp] third"));

    // Closing the stream flushes it and ends the writer, so Finish can deliver "[rnp] unfinished"
    // without a newline.
    std::fclose(stream);
    capture.Finish();
    EXPECT_THAT(lines,
                ElementsAre("[rnp] first", "[rnp] second", "[rnp] third", "[rnp] unfinished"));
}

TEST(LogCapture, WithoutSinkLinesAreDropped) {
    LogCapture capture;
    FILE* stream = ::fdopen(capture.NewWriterDescriptor(), "a");
    ASSERT_NE(stream, nullptr);
    std::fprintf(stream, "dropped\n");
    std::fclose(stream);
    // With no sink set, Drain consumes "dropped". A sink set later is not given it, so Finish
    // delivers nothing.
    capture.Drain();
    std::vector<std::string> lines;
    capture.SetSink([&](std::string_view line) { lines.emplace_back(line); });
    capture.Finish();
    EXPECT_THAT(lines, IsEmpty());
}

// RNP explains its failures on standard error; those lines belong in the
// program's log instead.
TEST(LogCapture, RnpsLinesGoToTheSinkAndNotToStandardError) {
    TempDir dir;
    WriteFile(dir / "pubring.pgp", "garbage");
    WriteFile(dir / "bad.pgp", "garbage");
    std::vector<std::string> lines;
    auto sink = [&](std::string_view line) { lines.emplace_back(line); };
    ::testing::internal::CaptureStderr();
    {
        // The rings are created in an inner scope, so anything they print while being destroyed is
        // also caught by the standard error capture.
        KeyRing broken;
        broken.SetLogSink(sink);
        EXPECT_FALSE(broken.Open(dir / "pubring.pgp", dir / "secring.pgp").ok());
        KeyRing ring;
        ring.SetLogSink(sink);
        ASSERT_TRUE(ring.Open(dir / "new-pub.pgp", dir / "new-sec.pgp"));
        EXPECT_FALSE(ring.Decrypt(dir / "bad.pgp", dir / "out.txt", "x").ok());
        EXPECT_FALSE(ring.Import(Bytes("garbage")).ok());
        // This fails on the output side, because the "no" folder does not exist.
        EXPECT_FALSE(ring.Decrypt(dir / "bad.pgp", dir / "no" / "out.txt", "x").ok());
    }
    // The marker shows that the capture works. Capturing exactly "after\n" shows that none of
    // RNP's failure text reached standard error.
    std::fputs("after\n", stderr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "after\n");
    EXPECT_FALSE(lines.empty());
}

} // namespace
} // namespace kv::pgp::test
