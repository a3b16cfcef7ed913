#pragma once
// What the benches that run the client's collectors share: the drive tree's
// folders, the program and audit logs as a shipped client has them, and the
// site they file for.

#include "common/Configuration.h"
#include "common/Logger.h"

#include "platform/fs/Files.h"

#include <cstdlib>
#include <initializer_list>
#include <string>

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

// The site the benches file for: AES results on `site`'s plain queue, the
// laboratory's commands on `site`.srv, each result filed into c:\results,
// two copy folders and backups, no acknowledgements sent.
inline void ConfigureSite(const std::string& site) {
    CConfiguration& c = *CConfiguration::GetInstance();
    c.setPlainQueue(site.c_str());
    c.setAESKeyID("BK");
    c.setServerCmdQueue((site + ".srv").c_str());
    c.setResultsFolder("c:\\results");
    c.setCopy2Folder(1, "c:\\copy1");
    c.setCopy2Folder(2, "c:\\copy2");
    c.setCopy2Folder(3, "");
    c.setCopy2Folder(4, "");
    c.setBackupFolder("c:\\backup");
    c.setPitAckState("no");
    c.setHL7AckState("no");
}

} // namespace kv::bench
