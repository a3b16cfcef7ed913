#pragma once
// What the benches that run the client's collectors share: the drive tree's
// folders and the program and audit logs as a shipped client has them.

#include "common/Logger.h"

#include "platform/fs/Files.h"

#include <cstdlib>
#include <initializer_list>

namespace kv::bench {

// Makes `folders` and opens the logs in c:\xav\log at the shipped level
// (errors only), or at the mask KV_BENCH_LOG_MASK names.
inline void PrepareClient(std::initializer_list<const char*> folders) {
    kv::fs::CreateDirectories("c:\\xav\\log");
    for (const char* f : folders)
        kv::fs::CreateDirectories(f);
    CLogger::GetInstance()->setLogFolder("c:\\xav\\log");
    CAuditLog::GetInstance()->setLogFolder("c:\\xav\\log");
    CLogger::GetInstance()->setPrefix("Bench.");
    CLogger::GetInstance()->Open();
    const char* mask = std::getenv("KV_BENCH_LOG_MASK");
    CLogger::GetInstance()->setLoggingFlags(mask ? std::strtoul(mask, nullptr, 0) : 0);
}

} // namespace kv::bench
