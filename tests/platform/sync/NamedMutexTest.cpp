/*
 * Tests the named mutex through lock files that each Create places in the "mutex" folder of the
 * scratch runtime tree. Behaviour across processes is checked in forked children, whose exit codes
 * carry the result back to the parent: Code for a wait result, small numbers for failed setup
 * steps. Each test builds its mutexes from scratch, and a mutex's file lasts only while some
 * handle to it is open. Ownership belongs to a thread and counts repeated acquisitions, so only
 * the owning thread can release, once per acquisition.
 */
#include "platform/sync/NamedMutex.h"
#include "tests/support/TempDriveTree.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kv::sync;

namespace {

// The backslash in this name becomes an underscore in the lock file's name, so the file is
// Global_SYS_TRAY_TOOL, as the first test checks.
constexpr const char* kTray = "Global\\SYS_TRAY_TOOL";
constexpr const char* kClient = "KAVREN_ALREADY_RUNNING";

class NamedMutexTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        // Mutex lock files appear under this folder's "mutex" subfolder; the tests check paths
        // against it.
        m_runtime = scratch() + "/run";
    }

    // Runs the work in a forked child and returns its exit code.
    template <typename Work> static int InChild(Work work) {
        // _exit ends the child without running the parent's gtest teardown or atexit handlers a
        // second time; the work's own objects are already destroyed when it returns.
        pid_t pid = fork();
        if (pid == 0)
            _exit(work());
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal maps to 128 plus its number, so SIGKILL (9) gives 137, which
        // no Code value or setup failure code can produce.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string m_runtime;
};

// Exit codes that carry a wait result out of a child.
int Code(std::uint32_t wait) {
    // Codes 10 to 13 stay apart from the 1 and 2 that children return for failed setup steps, so a
    // failed Open can never pass as a wait result.
    switch (wait) {
    case WAIT_OBJECT_0:
        return 10;
    case WAIT_ABANDONED:
        return 11;
    case WAIT_TIMEOUT:
        return 12;
    default:
        return 13;
    }
}

// The first handle creates and owns the mutex; a second process's Create must report that it
// existed and get no ownership, so its Wait(0) times out.
TEST_F(NamedMutexTest, SecondCreateElsewhereReportsExistingAndGetsNoOwnership) {
    CNamedMutex tray;
    bool existed = true;
    ASSERT_TRUE(tray.Create(kTray, true, &existed).ok());
    EXPECT_FALSE(existed);
    EXPECT_TRUE(std::filesystem::exists(m_runtime + "/mutex/Global_SYS_TRAY_TOOL"));

    // A second tray instance: the mutex exists and stays the first one's.
    EXPECT_EQ(InChild([] {
                  CNamedMutex second;
                  bool existed = false;
                  if (!second.Create(kTray, true, &existed).ok() || !existed)
                      return 1;
                  return Code(second.Wait(0));
              }),
              Code(WAIT_TIMEOUT));

    // Once the first closes, the mutex is gone and a create makes a new one.
    tray.Close();
    // After tray.Close no handle remains anywhere, so the file is gone and existed comes back
    // false.
    EXPECT_EQ(InChild([] {
                  CNamedMutex again;
                  bool existed = true;
                  return again.Create(kTray, true, &existed).ok() && !existed ? 0 : 1;
              }),
              0);
}

TEST_F(NamedMutexTest, OpenFindsOnlyMutexesThatSomeoneHolds) {
    CNamedMutex probe;
    // Open never creates: with no mutex yet it fails with ERROR_FILE_NOT_FOUND and leaves the
    // handle closed, so a later Wait returns WAIT_FAILED at once rather than timing out.
    EXPECT_EQ(probe.Open(kClient).code, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(probe.IsOpen());
    EXPECT_EQ(probe.Wait(100), WAIT_FAILED);

    CNamedMutex client;
    // Created without initial ownership, so the child's Wait(100) is granted at once.
    ASSERT_TRUE(client.Create(kClient, false).ok());
    EXPECT_EQ(InChild([] {
                  CNamedMutex editor;
                  return editor.Open(kClient).ok() ? Code(editor.Wait(100)) : 1;
              }),
              Code(WAIT_OBJECT_0));
}

TEST_F(NamedMutexTest, OwnedElsewhereTimesOutThenIsAcquiredAfterRelease) {
    CNamedMutex client;
    ASSERT_TRUE(client.Create(kClient, true).ok());
    EXPECT_EQ(InChild([] {
                  CNamedMutex scheduler;
                  if (!scheduler.Open(kClient).ok())
                      return 1;
                  // A wait that came back before its 100 ms counts as failure 2 even if it
                  // reported a time-out.
                  const auto start = std::chrono::steady_clock::now();
                  const auto result = scheduler.Wait(100);
                  // The wait lasts its time-out, not less.
                  if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100))
                      return 2;
                  return Code(result);
              }),
              Code(WAIT_TIMEOUT));

    // A waiter that is blocked when the owner releases gets the mutex.
    pid_t pid = fork();
    // A plain fork is used here, not InChild, because the parent must release while the child is
    // still blocked.
    if (pid == 0) {
        CNamedMutex waiter;
        _exit(waiter.Open(kClient).ok() ? Code(waiter.Wait(INFINITE)) : 1);
    }
    // The 50 ms gives the child time to block in Wait(INFINITE) before the release.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(client.Release().ok());
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), Code(WAIT_OBJECT_0));
}

TEST_F(NamedMutexTest, OwnerThatDiesLeavesTheMutexAbandoned) {
    struct Death {
        const char* how;
        bool kill;
    };
    // Both deaths must leave the mutex abandoned: an exit that skips Release, and a SIGKILL raised
    // while owning.
    for (const Death death : {Death{"exit without release", false}, Death{"killed", true}}) {
        CNamedMutex holder;
        ASSERT_TRUE(holder.Create(kClient, false).ok());
        // The child takes ownership with Wait(0) and never releases; in the exit case it returns 0
        // and InChild's _exit ends it still owning.
        InChild([&] {
            CNamedMutex client;
            if (client.Open(kClient).ok() && client.Wait(0) == WAIT_OBJECT_0 && death.kill)
                raise(SIGKILL);
            return 0; // ends owning it
        });
        // The holder's open handle keeps the mutex alive, so its wait reports WAIT_ABANDONED, and
        // the holder then owns it.
        EXPECT_EQ(holder.Wait(1000), WAIT_ABANDONED) << death.how;
        // Now ours; released properly, the next wait is an ordinary one.
        ASSERT_TRUE(holder.Release().ok());
        // Once released normally, the abandoned mark is gone and the next acquisition is ordinary.
        EXPECT_EQ(holder.Wait(0), WAIT_OBJECT_0) << death.how;
        ASSERT_TRUE(holder.Release().ok());
    }
}

TEST_F(NamedMutexTest, ClosingTheLastHandleWhileOwningAbandonsIt) {
    CNamedMutex holder;
    ASSERT_TRUE(holder.Create(kClient, false).ok());
    // The pipe makes the parent wait until the child has both acquired and closed its handle
    // before testing.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        CNamedMutex client;
        char done = client.Open(kClient).ok() && client.Wait(0) == WAIT_OBJECT_0 ? 'y' : 'n';
        client.Close();
        (void)!write(ready[1], &done, 1);
        pause(); // alive, so only the closed handle can have ended the ownership
        _exit(0);
    }
    char done = 0;
    // read blocks until the child writes, so the holder's wait always comes after the child's
    // Close.
    ASSERT_EQ(read(ready[0], &done, 1), 1);
    EXPECT_EQ(done, 'y');
    EXPECT_EQ(holder.Wait(1000), WAIT_ABANDONED);
    // The child sits in pause forever, so it is killed and reaped to leave no process behind.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(NamedMutexTest, MutexRecreatedAfterAllHandlesClosedIsNotAbandoned) {
    // The client dies owning its mutex while nobody else holds a handle: the
    // mutex ends with it, and the next client's mutex is a new one.
    ASSERT_EQ(InChild([] {
                  CNamedMutex client;
                  return client.Create(kClient, true).ok() ? 0 : 1;
              }),
              0);
    // The dead client's handle was the last, so the file went with it: existed is false and the
    // wait is not abandoned.
    CNamedMutex next;
    bool existed = true;
    ASSERT_TRUE(next.Create(kClient, false, &existed).ok());
    EXPECT_FALSE(existed);
    EXPECT_EQ(next.Wait(0), WAIT_OBJECT_0);
}

// Two handles in one process share one mutex; ownership is per thread and counted.
TEST_F(NamedMutexTest, OwningThreadRecursesOtherThreadsWait) {
    CNamedMutex first;
    ASSERT_TRUE(first.Create(kClient, true).ok());
    CNamedMutex second;
    bool existed = false;
    // A Create with initial ownership on a mutex that already exists adds no acquisition: the
    // count is 1 from first.Create, 2 after second.Wait(0), 1 after first.Release, 0 after the
    // next release, and the one after that fails with ERROR_NOT_OWNER.
    ASSERT_TRUE(second.Create(kClient, true, &existed).ok());
    EXPECT_TRUE(existed) << "a second handle in the same process sees the same mutex";
    EXPECT_EQ(second.Wait(0), WAIT_OBJECT_0) << "the owning thread waits again";

    std::uint32_t otherThread = 0;
    // Another thread can neither take the mutex nor release it, even through the same handle
    // object.
    std::thread([&] { otherThread = second.Wait(20); }).join();
    EXPECT_EQ(otherThread, WAIT_TIMEOUT);
    std::thread([&] { otherThread = second.Release().code; }).join();
    EXPECT_EQ(otherThread, static_cast<std::uint32_t>(ERROR_NOT_OWNER));

    ASSERT_TRUE(first.Release().ok());
    std::thread([&] { otherThread = second.Wait(0); }).join();
    EXPECT_EQ(otherThread, WAIT_TIMEOUT) << "acquired twice, released once: still owned";
    ASSERT_TRUE(second.Release().ok());
    EXPECT_EQ(second.Release().code, ERROR_NOT_OWNER);

    // A thread blocked on the mutex gets it when the owner releases.
    ASSERT_EQ(first.Wait(0), WAIT_OBJECT_0);
    std::thread waiter([&] {
        otherThread = second.Wait(INFINITE);
        second.Release();
    });
    // The 20 ms lets the waiter block in Wait(INFINITE) before the release.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(first.Release().ok());
    waiter.join();
    EXPECT_EQ(otherThread, WAIT_OBJECT_0);
}

TEST_F(NamedMutexTest, NamesBecomeSafeFileNamesInTheMutexFolder) {
    // Backslashes and slashes become underscores, and so does a leading dot, so
    // "..\\../etc/passwd" gives "_._.._etc_passwd" and no name can step out of the mutex folder.
    EXPECT_EQ(CNamedMutex::FileName("Global\\SYS_TRAY_TOOL"), "Global_SYS_TRAY_TOOL");
    EXPECT_EQ(CNamedMutex::FileName("..\\../etc/passwd"), "_._.._etc_passwd");
    CNamedMutex odd;
    ASSERT_TRUE(odd.Create("../../escape", false).ok());
    EXPECT_TRUE(std::filesystem::exists(m_runtime + "/mutex/_._.._escape"));
    // The "../../escape" name landed only inside the mutex folder, not two levels up.
    EXPECT_FALSE(std::filesystem::exists(m_runtime + "/escape"));
    CNamedMutex empty;
    // An empty name is refused with ERROR_INVALID_NAME rather than mapping to a nameless file.
    EXPECT_EQ(empty.Create("", true).code, ERROR_INVALID_NAME);
}

TEST_F(NamedMutexTest, HandlesDoNotCrossFork) {
    CNamedMutex client;
    ASSERT_TRUE(client.Create(kClient, true).ok());
    // The forked copy of client is a usable object but no handle: Wait fails and Release does not
    // succeed.
    EXPECT_EQ(InChild([&] {
                  if (client.Wait(0) != WAIT_FAILED || client.Release().ok())
                      return 1;
                  // The child's own handle sees the parent's mutex as another
                  // process's.
                  CNamedMutex own;
                  // A fresh handle in the child finds the mutex existing and owned by the parent,
                  // so Wait(0) times out.
                  bool existed = false;
                  if (!own.Create(kClient, true, &existed).ok() || !existed)
                      return 2;
                  return Code(own.Wait(0));
              }),
              Code(WAIT_TIMEOUT));
}

} // namespace
