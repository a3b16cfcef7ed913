#pragma once
// The command line of KvReg: parses one operation with its key and switches,
// carries it out on the registry and writes what the reg tool would write.
// Exit code 0 on success, 1 on any failure.

#include "platform/registry/RegKey.h"

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kv::registry {

class CRegCommand {
public:
    CRegCommand(std::ostream& out, std::ostream& err, std::istream& in)
        : m_out(out), m_err(err), m_in(in) {}
    int Run(const std::vector<std::string>& args);

private:
    struct Options {
        std::string operation;
        std::string key;
        std::string file;
        std::optional<std::string> valueName; // /v name, or "" for /ve
        bool allValues = false;               // /va
        std::string type = "REG_SZ";
        std::optional<std::string> data;
        std::string separator = "\\0";
        bool force = false;
    };

    bool Parse(const std::vector<std::string>& args, Options& options);
    int Query(const Options& options);
    int Add(const Options& options);
    int Delete(const Options& options);
    int Export(const Options& options);

    bool OpenKey(const std::string& fullPath, CRegKey& key, bool create);
    // The value data of /d for the /t type; false with an error line when
    // the text does not fit the type.
    bool MakeData(const Options& options, std::uint32_t& type, std::vector<std::uint8_t>& data);
    // True when forced or the user answers yes; otherwise says that the
    // operation was cancelled.
    bool Allowed(bool force, const std::string& question);
    int Fail(const Status& status);
    int SyntaxError(const std::string& detail = {});
    void Usage();

    std::ostream& m_out;
    std::ostream& m_err;
    std::istream& m_in;
};

} // namespace kv::registry
