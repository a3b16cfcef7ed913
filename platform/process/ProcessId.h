#pragma once
// The process id, asked of the kernel once per process: every log line and
// every use of a kept broker connection wants it, and on a virtual machine
// each question is a costly system call. A child made by fork() asks again.

#include <atomic>
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

namespace kv::proc {

inline std::atomic<pid_t> g_processId{0};

inline pid_t ProcessId() {
    pid_t pid = g_processId.load(std::memory_order_relaxed);
    if (pid == 0) {
        static const bool forgetInChild = [] {
            pthread_atfork(nullptr, nullptr,
                           [] { g_processId.store(0, std::memory_order_relaxed); });
            return true;
        }();
        (void)forgetInChild;
        pid = ::getpid();
        g_processId.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

} // namespace kv::proc
