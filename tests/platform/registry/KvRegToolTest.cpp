// Drives the built KvReg as an administrator would.

#include "platform/registry/RegKey.h"

#include "RegistryFixture.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace kv::registry;

namespace {

// The key as KvReg takes it, with the short HKLM root; the service reads the same key through
// CRegKey without the root prefix, as the first test checks.
constexpr const char* kParameters =
    "HKLM\\SYSTEM\\CurrentControlSet\\Services\\KvCleanUp\\Parameters";

// exitCode stays -1 when the child ended by a signal, or when Run could not make its pipes and
// returned a default Outcome.
struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Reads until end of file or a read error, then closes the descriptor. End of file comes only when
// every write end is closed, which is why Run closes its own copies before calling this.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

// $KAVREN_BUILD_DIR, or else found from this test program, which the build
// puts in <build>/tests.
std::string BuildDir() {
    if (const char* build = std::getenv("KAVREN_BUILD_DIR"); build && *build)
        return build;
    std::error_code ec;
    // The link names <build>/tests/<program>, so two parent_path steps give <build>.
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path().string();
}

// The fixture's fresh state folder is also where Run keeps the standard-input file for each call.
class KvRegTool : public RegistryTest {
protected:
    // Runs KvReg with the arguments (no shell in between) and the given
    // standard input.
    Outcome Run(std::vector<std::string> args, const std::string& input = {}) {
        const std::string program = BuildDir() + "/bin/KvReg";
        // The input goes through a file rather than a pipe, so an empty input gives KvReg
        // immediate end of file on standard input.
        std::string inputFile = m_state + "/stdin";
        std::ofstream(inputFile) << input;
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0)
            return {};
        pid_t pid = fork();
        if (pid == 0) {
            int in = open(inputFile.c_str(), O_RDONLY);
            dup2(in, 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            // args is taken by value, so a.data() yields the writable char* that execv expects.
            // argv[0] is the program path.
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            // Reached only when execv fails, so the parent sees exit code 127.
            _exit(127);
        }
        // Without these closes the parent would hold the write ends open, and ReadAll would never
        // see end of file.
        close(out[1]);
        close(err[1]);
        Outcome outcome;
        outcome.out = ReadAll(out[0]); // small outputs: the pipes never fill
        outcome.err = ReadAll(err[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return outcome;
    }
};

// /d 14 is decimal and query prints it as 0xe. The second add gives the type in lower case and the
// data as hex: 0x1E = 30. It needs no /f, because the value does not yet exist and nothing
// prompts.
TEST_F(KvRegTool, SetsAndReadsADwordUnderAServicesParameters) {
    auto added = Run({"add", kParameters, "/v", "KeepDays", "/t", "REG_DWORD", "/d", "14", "/f"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(added.out, "The operation completed successfully.\n");

    auto queried = Run({"query", kParameters, "/v", "KeepDays"});
    ASSERT_EQ(queried.exitCode, 0) << queried.err;
    // Query output is a blank line, the full root name and path, then four-space-indented name,
    // type and data, then a closing blank line.
    EXPECT_EQ(queried.out,
              "\nHKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\KvCleanUp\\Parameters\n"
              "    KeepDays    REG_DWORD    0xe\n\n");

    // What the service itself reads.
    CRegKey key;
    ASSERT_TRUE(key.Open(RootKey::LocalMachine,
                         "SYSTEM\\CurrentControlSet\\Services\\KvCleanUp\\Parameters",
                         KEY_QUERY_VALUE)
                    .ok());
    std::uint32_t keepDays = 0;
    ASSERT_TRUE(key.QueryDword("KeepDays", keepDays).ok());
    EXPECT_EQ(keepDays, 14u);

    ASSERT_EQ(
        Run({"add", kParameters, "/v", "SleepMinutes", "/t", "reg_dword", "/d", "0x1E"}).exitCode,
        0);
    std::uint32_t sleepMinutes = 0;
    ASSERT_TRUE(key.QueryDword("SleepMinutes", sleepMinutes).ok());
    EXPECT_EQ(sleepMinutes, 30u);
}

TEST_F(KvRegTool, QueryListsValuesThenSubKeys) {
    // Without /t the value is stored as REG_SZ, as the query below shows.
    ASSERT_EQ(Run({"add", "HKLM\\SOFTWARE\\Kavren", "/v", "UpdateURL", "/d", "https://u.example/m"})
                  .exitCode,
              0);
    // In the C++ literal "a\\0b" is a, backslash, zero, b. KvReg splits it at \0 into the strings
    // "a" and "b" (checked through CRegKey) and query prints it back joined by \0.
    ASSERT_EQ(
        Run({"add", "HKLM\\SOFTWARE\\Kavren", "/v", "Suite", "/t", "REG_MULTI_SZ", "/d", "a\\0b"})
            .exitCode,
        0);
    ASSERT_EQ(Run({"add", "HKLM\\SOFTWARE\\Kavren\\Sub"}).exitCode, 0);
    // The lower-case root and path still find the key; the output shows the stored case.
    auto queried = Run({"query", "hklm\\software\\kavren"});
    ASSERT_EQ(queried.exitCode, 0) << queried.err;
    // Values come in the order they were added, then a blank line, then each subkey by its full
    // path.
    EXPECT_EQ(queried.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Kavren\n"
                           "    UpdateURL    REG_SZ    https://u.example/m\n"
                           "    Suite    REG_MULTI_SZ    a\\0b\n"
                           "\n"
                           "HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavren\\Sub\n");
    CRegKey key;
    ASSERT_TRUE(key.Open(RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
    std::vector<std::string> suite;
    ASSERT_TRUE(key.QueryMultiString("Suite", suite).ok());
    EXPECT_EQ(suite, (std::vector<std::string>{"a", "b"}));
}

struct BadInput {
    std::vector<std::string> args;
    std::string errorStart;
};

// 4294967296 is 2^32, one past the largest DWORD, and -1 is negative; both are refused. Deleting
// the bare root is refused as access denied.
TEST_F(KvRegTool, BadInputFailsWithAClearError) {
    const std::vector<BadInput> cases = {
        {{"query", "HKXX\\SOFTWARE"}, "ERROR: Invalid key name."},
        {{"add", "HKLM\\SOFTWARE\\K", "/v", "D", "/t", "REG_DWORD", "/d", "12x"},
         "ERROR: Invalid REG_DWORD data '12x'."},
        {{"add", "HKLM\\SOFTWARE\\K", "/v", "D", "/t", "REG_DWORD", "/d", "4294967296"},
         "ERROR: Invalid REG_DWORD data"},
        {{"add", "HKLM\\SOFTWARE\\K", "/v", "D", "/t", "REG_DWORD", "/d", "-1"},
         "ERROR: Invalid REG_DWORD data"},
        {{"add", "HKLM\\SOFTWARE\\K", "/v", "D", "/t", "REG_QWORD", "/d", "1"},
         "ERROR: Invalid type 'REG_QWORD'."},
        {{"add", "HKLM\\SOFTWARE\\K", "/v"}, "ERROR: Invalid syntax."},
        {{"query", "HKLM\\SOFTWARE\\Missing"},
         "ERROR: The system was unable to find the specified registry key or value."},
        {{"delete", "HKLM", "/f"}, "ERROR: Access is denied."},
        {{"frobnicate", "HKLM"}, "ERROR: Invalid syntax."},
    };
    for (const auto& c : cases) {
        auto outcome = Run(c.args);
        EXPECT_EQ(outcome.exitCode, 1) << c.args[0] << " " << c.args[1];
        // rfind with start position 0 can only match at the start, so it returns 0 exactly when
        // stderr begins with errorStart.
        EXPECT_EQ(outcome.err.rfind(c.errorStart, 0), 0u) << outcome.err;
    }
    // Nothing was written by the refused adds.
    CRegKey key;
    // None of the refused adds created SOFTWARE\K, not even the one that stopped at a bare /v.
    EXPECT_EQ(key.Open(RootKey::LocalMachine, "SOFTWARE\\K").code, ERROR_FILE_NOT_FOUND);
}

TEST_F(KvRegTool, OverwriteAndDeleteAskUnlessForced) {
    ASSERT_EQ(Run({"add", kParameters, "/v", "KeepDays", "/t", "REG_DWORD", "/d", "7"}).exitCode,
              0);
    // The answer "no" arrives on standard input. The query that follows, using a lower-case value
    // name, still shows 0x7.
    auto refused =
        Run({"add", kParameters, "/v", "KeepDays", "/t", "REG_DWORD", "/d", "1"}, "no\n");
    EXPECT_NE(refused.out.find("Value KeepDays exists, overwrite(Yes/No)?"), std::string::npos);
    EXPECT_NE(Run({"query", kParameters, "/v", "keepdays"}).out.find("REG_DWORD    0x7\n"),
              std::string::npos);

    EXPECT_EQ(Run({"delete", kParameters, "/v", "KeepDays"}, "").exitCode,
              0); // no answer: nothing deleted
    // Exit 0 here shows the value survived a delete whose prompt got only end of file.
    EXPECT_EQ(Run({"query", kParameters, "/v", "KeepDays"}).exitCode, 0);
    EXPECT_EQ(Run({"delete", kParameters, "/v", "KeepDays"}, "yes\n").exitCode, 0);
    EXPECT_EQ(Run({"query", kParameters, "/v", "KeepDays"}).exitCode, 1);

    // With /f the whole CurrentControlSet tree goes without a prompt, Services included, while its
    // parent SYSTEM stays.
    EXPECT_EQ(Run({"delete", "HKLM\\SYSTEM\\CurrentControlSet", "/f"}).exitCode, 0);
    EXPECT_EQ(Run({"query", "HKLM\\SYSTEM\\CurrentControlSet\\Services"}).exitCode, 1);
    EXPECT_EQ(Run({"query", "HKLM\\SYSTEM"}).exitCode, 0);
}

// The export uses CRLF line ends. Each key gets a bracketed header, with the parent first even
// though it has no values. The /ve default value is written as @, with backslashes and quotes
// escaped. REG_EXPAND_SZ is written as hex(2) bytes: "%A%" gives 25,41,25 plus one terminating 00,
// one byte per character.
TEST_F(KvRegTool, ExportWritesARegFile) {
    ASSERT_EQ(Run({"add", kParameters, "/v", "KeepDays", "/t", "REG_DWORD", "/d", "7"}).exitCode,
              0);
    ASSERT_EQ(Run({"add", kParameters, "/ve", "/d", "c:\\xav \"log\""}).exitCode, 0);
    ASSERT_EQ(Run({"add", kParameters, "/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "%A%"}).exitCode,
              0);
    const std::string file = m_state + "/cleanup.reg";
    // Exporting the parent key takes in its subkeys.
    auto exported = Run({"export", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\KvCleanUp", file});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "Windows Registry Editor Version 5.00\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\KvCleanUp]\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\KvCleanUp\\Parameters]\r\n"
              "\"KeepDays\"=dword:00000007\r\n"
              "@=\"c:\\\\xav \\\"log\\\"\"\r\n"
              "\"Path\"=hex(2):25,41,25,00\r\n"
              "\r\n");
}

} // namespace
