/*
 * Sets up a per-process scratch folder tree once, and writes each fuzz input as a file at a suite
 * path.
 */
#include "fuzz/FuzzSupport.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kv::fuzz {

void Prepare() {
    // The static's initialiser runs once per process, so later calls do nothing.
    static const bool done = [] {
        char folder[] = "/tmp/kavren-fuzz-XXXXXX";
        if (!::mkdtemp(folder))
            std::abort();
        // Static, so the capture-less exit handler can reach it; the tree is removed when the
        // process exits.
        static const std::string root = folder;
        std::atexit([] { std::filesystem::remove_all(root); });
        ::setenv("KAVREN_DRIVES", (root + "/drives").c_str(), 1);
        ::setenv("KAVREN_RUNTIME", (root + "/run").c_str(), 1);
        ::setenv("KAVREN_STATE", (root + "/state").c_str(), 1);
        ::unsetenv("MQSERVER");
        for (const char* f : {"c:\\xav\\log", "c:\\xav\\path\\tmp", "c:\\xav\\temp", "c:\\xav\\xfer\\xml",
                              "c:\\xav\\config", "c:\\results"})
            kv::fs::CreateDirectories(f);
        return true;
    }();
    (void)done;
}

void WriteInput(const std::string& suitePath, const uint8_t* data, std::size_t size) {
    kv::fs::CreateDirectories(kv::fs::ParentOf(suitePath));
    std::FILE* f = std::fopen(kv::fs::HostPath(suitePath).c_str(), "wb");
    if (!f)
        std::abort();
    // A zero-size input leaves an empty file.
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
}

} // namespace kv::fuzz
