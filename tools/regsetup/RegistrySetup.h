#pragma once
// Replaces whatever configuration of the queue client the registry holds by
// the fixed one the suite's client is set up with, under a key that every
// user of the machine may change.

#include "tools/regsetup/InstallLog.h"

#include "platform/registry/RegKey.h"

#include <string>

class CRegistrySetup {
public:
    CRegistrySetup() = default;
    virtual ~CRegistrySetup() = default;
    CRegistrySetup(const CRegistrySetup&) = delete;
    CRegistrySetup& operator=(const CRegistrySetup&) = delete;

    // Removes HKLM\SOFTWARE\IBM\MQSeries with everything below it.
    void DeleteMQKey();
    // Deletes the sub-key `name` of `parent` and all below it; the error code.
    long RegDeleteKeyNT(const kv::registry::CRegKey& parent, const std::string& name);
    // Creates the CurrentVersion key with its access list.
    void SetSecurity();
    // Writes the values and sub-keys of CurrentVersion.
    void Program();

    static constexpr const char* kMQKey = "SOFTWARE\\IBM\\MQSeries";
    static constexpr const char* kCurrentVersion = "SOFTWARE\\IBM\\MQSeries\\CurrentVersion";

private:
    void ReportFailure(const char* label, long code);

    CInstallLog m_log;
    kv::registry::CRegKey m_hKey;
    std::uint32_t m_dwValue = 0;
};
