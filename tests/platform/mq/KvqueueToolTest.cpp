/*
 * Runs the built kvqueue program through the shell against queues the fixture defines on the
 * broker, and checks its exit codes, standard output and error text. SetUp finds the program and
 * makes a temporary folder for each test. run sends the program's output and error into files in
 * that folder, then reads them into m_out and m_err, which the tests inspect after each call.
 * TearDown removes the folder before the fixture's own teardown runs.
 */
#include "tests/platform/mq/ScopedEnv.h"
#include "tests/support/QueueFixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// Drives the built kvqueue program as an administrator would.
class KvqueueToolTest : public kv::test::QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Test programs live in <build>/tests, the tool in <build>/bin.
        const char* build = std::getenv("KAVREN_BUILD_DIR");
        // Without KAVREN_BUILD_DIR the build folder comes from the running test program:
        // /proc/self/exe is <build>/tests/<program>, so two parent_path calls give <build>.
        const fs::path buildDir =
            build != nullptr ? fs::path(build)
                             : fs::read_symlink("/proc/self/exe").parent_path().parent_path();
        m_tool = buildDir / "bin" / "kvqueue";
        ASSERT_TRUE(fs::exists(m_tool)) << m_tool;
        // The process id and a per-process counter keep folders apart across test processes and
        // across tests in one process; the pre-increment makes the first suffix 1.
        m_dir = fs::temp_directory_path() /
                ("kvqueue-test-" + std::to_string(getpid()) + "-" + std::to_string(++s_count));
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing, so the fixture's TearDown
        // still runs.
        fs::remove_all(m_dir, ec);
        QueueFixture::TearDown();
    }

    // Runs the tool with the arguments (shell-quoted by the caller); returns
    // its exit code and keeps its standard output and error.
    int run(const std::string& args) {
        // Only the tool path is quoted here; args are pasted as given. The out and err files are
        // overwritten on every run.
        const std::string cmd = "'" + m_tool.string() + "' " + args + " >'" +
                                (m_dir / "out").string() + "' 2>'" + (m_dir / "err").string() + "'";
        const int status = std::system(cmd.c_str());
        m_out = slurp(m_dir / "out");
        m_err = slurp(m_dir / "err");
        // A tool ended by a signal gives -1, which no exit status from 0 to 255 can equal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path m_tool;
    fs::path m_dir;
    std::string m_out, m_err;
    static inline int s_count = 0;
};

TEST_F(KvqueueToolTest, PutBrowseGetAndDepthOfAFile) {
    const std::string q = defineQueue();
    const fs::path file = m_dir / "report.pit";
    // The length is given explicitly so the embedded NUL and the bytes after it are written:
    // "line1" 5, "\r\n" 2, "line2" 5, NUL 1, "end" 3, total 16.
    std::ofstream(file, std::ios::binary) << std::string("line1\r\nline2\0end", 16);

    ASSERT_EQ(run("put " + q + " --file '" + file.string() + "'"), 0) << m_err;
    ASSERT_EQ(run("depth " + q), 0) << m_err;
    EXPECT_EQ(m_out, "1\n");

    const fs::path browsed = m_dir / "browsed";
    ASSERT_EQ(run("browse " + q + " --out '" + browsed.string() + "'"), 0) << m_err;
    EXPECT_EQ(slurp(browsed), slurp(file));
    // With no --appid given, the identity browse reports is the put file's name.
    EXPECT_NE(m_err.find("appid: report.pit"), std::string::npos) << m_err;
    ASSERT_EQ(run("depth " + q), 0);
    EXPECT_EQ(m_out, "1\n") << "browse leaves the message";

    const fs::path taken = m_dir / "taken";
    ASSERT_EQ(run("get " + q + " --out '" + taken.string() + "'"), 0) << m_err;
    EXPECT_EQ(slurp(taken), slurp(file));
    ASSERT_EQ(run("depth " + q), 0);
    EXPECT_EQ(m_out, "0\n");
    // Exit code 2 means no message came within the 100 ms wait.
    EXPECT_EQ(run("get " + q + " --wait 100"), 2) << "no message";
}

TEST_F(KvqueueToolTest, TextWithApplicationIdentityToStandardOutput) {
    const std::string q = defineQueue();
    ASSERT_EQ(run("put " + q + " --text 'hello lab' --appid ack_0001.txt"), 0) << m_err;
    ASSERT_EQ(run("get " + q), 0) << m_err;
    EXPECT_EQ(m_out, "hello lab");
    EXPECT_NE(m_err.find("appid: ack_0001.txt"), std::string::npos);
}

TEST_F(KvqueueToolTest, EmptyFileIsPutAsAnEmptyMessage) {
    const std::string q = defineQueue();
    const fs::path file = m_dir / "empty";
    std::ofstream(file).close();
    ASSERT_EQ(run("put " + q + " --file '" + file.string() + "'"), 0) << m_err;
    ASSERT_EQ(run("get " + q + " --out '" + (m_dir / "got").string() + "'"), 0) << m_err;
    EXPECT_EQ(fs::file_size(m_dir / "got"), 0u);
}

TEST_F(KvqueueToolTest, DefineDeleteAndTheErrorsAnAdministratorSees) {
    const std::string q = uniqueName("tool");
    ASSERT_EQ(run("define " + q), 0) << m_err;
    ASSERT_EQ(run("depth " + q), 0) << m_err;
    ASSERT_EQ(run("delete " + q), 0) << m_err;

    EXPECT_EQ(run("put " + q + " --text x"), 1);
    EXPECT_NE(m_err.find("2085"), std::string::npos) << m_err;
    EXPECT_EQ(run("depth " + q), 1);
    // Exit code 64 marks a bad command line: a put with no data source, or an unknown command.
    // Broker or file failures give 1.
    EXPECT_EQ(run("put " + q), 64) << "neither --file nor --text";
    EXPECT_EQ(run("put " + q + " --file '" + (m_dir / "none").string() + "'"), 1);
    EXPECT_EQ(run("frobnicate " + q), 64);
    // Port 1 on loopback has no broker, so the connect fails with exit code 1 and a reason code in
    // the error text.
    EXPECT_EQ(run("--server 'CH/TCP/127.0.0.1(1)' depth " + q), 1);
    EXPECT_NE(m_err.find("2538"), std::string::npos) << m_err;
}

TEST_F(KvqueueToolTest, ListShowsDefinedQueuesWithTheirDepth) {
    if (std::getenv("KAVREN_BROKER_DIR") == nullptr)
        GTEST_SKIP() << "listing needs the broker's state folder (KAVREN_BROKER_DIR)";
    const std::string q = defineQueue();
    ASSERT_EQ(run("put " + q + " --text x"), 0) << m_err;
    ASSERT_EQ(run("list"), 0) << m_err;
    EXPECT_NE(m_out.find(q + "\t1"), std::string::npos) << m_out;
}

TEST_F(KvqueueToolTest, WithoutAnAccountSetItUsesTheProjectBrokersOwn) {
    // The project's broker has no guest account; an administrator at its
    // machine need not copy the account into the environment.
    const std::string q = defineQueue();
    kv::test::ScopedEnv user("KAVREN_MQ_USER", nullptr);
    kv::test::ScopedEnv password("KAVREN_MQ_PASSWORD", nullptr);
    ASSERT_EQ(run("depth " + q), 0) << m_err;
    EXPECT_EQ(m_out, "0\n");
    // An account that is set wins.
    kv::test::ScopedEnv guest("KAVREN_MQ_USER", "guest");
    kv::test::ScopedEnv guestPassword("KAVREN_MQ_PASSWORD", "guest");
    // Once the guest account is set, the tool uses it instead of the project broker's account, and
    // that login is refused.
    EXPECT_EQ(run("depth " + q), 1);
    EXPECT_NE(m_err.find("reason 2035"), std::string::npos) << m_err;
}

} // namespace
