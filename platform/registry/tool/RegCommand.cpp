/*
 * Runs the KvReg command line: query, add, delete and export on registry keys. Run hands the
 * arguments to Parse, which fills Options and validates the key path, then dispatches to one
 * operation. Each operation opens or creates a CRegKey through OpenKey and reports errors through
 * Fail or SyntaxError on m_err. Overwrites and deletions first ask on m_out and read the answer
 * from m_in, unless /f or /y was given.
 */
#include "platform/registry/tool/RegCommand.h"

#include "platform/registry/tool/RegExport.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <strings.h>
#include <unistd.h>

namespace kv::registry {

namespace {

// Fail prints this instead of the status text when the code is ERROR_FILE_NOT_FOUND.
constexpr const char* kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.";

// Case-insensitive match, so "QUERY", "/V" and "Yes" are accepted like their lower-case forms.
bool Is(const std::string& text, const char* word) {
    return strcasecmp(text.c_str(), word) == 0;
}

// Only the tool's own switch names count as switches, so that an absolute
// file name such as /tmp/kavren.reg stays a file name.
bool IsSwitch(const std::string& arg) {
    // A lone "/" or "-" is positional. Otherwise the name after the first character must be one of
    // the listed switches, so "/tmp/kavren.reg" gives "tmp/kavren.reg", which is no switch.
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-'))
        return false;
    const std::string name = arg.substr(1);
    for (const char* known : {"v", "ve", "va", "t", "d", "s", "f", "y"})
        if (Is(name, known))
            return true;
    return false;
}

// A DWORD as the reg tool takes it: decimal, or hexadecimal after "0x".
bool ParseDword(const std::string& text, std::uint32_t& value) {
    // Signs and a leading space are rejected here because strtoull would accept them itself, and
    // would wrap "-1" to a huge value.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    // The "0x" prefix needs at least one digit after it. "0x" alone is parsed as decimal and then
    // fails at the 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    errno = 0;
    char* end = nullptr;
    const unsigned long long number =
        std::strtoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    // Rejects trailing characters, an empty digit run and values above 32 bits. For example "0x1F"
    // gives 31, and "4294967296" is refused.
    if (errno != 0 || *end != '\0' || end == text.c_str() + (hex ? 2 : 0) || number > 0xFFFFFFFFull)
        return false;
    value = static_cast<std::uint32_t>(number);
    return true;
}

// Bytes are appended to data, and empty text succeeds with no bytes. For example "0aFF" gives
// 0x0A, 0xFF, while "abc" fails on its odd length.
bool ParseHex(const std::string& text, std::vector<std::uint8_t>& data) {
    if (text.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long byte = std::strtol(pair.c_str(), &end, 16);
        // Checking the first character keeps strtol from accepting a pair such as "+f" or " f".
        // The end check refuses "f " or "fg".
        if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0])))
            return false;
        data.push_back(static_cast<std::uint8_t>(byte));
    }
    return true;
}

// Empty text gives no parts, and an empty separator gives the whole text as one part. Adjacent or
// trailing separators give empty parts, so "a,,b," split by "," gives "a", "", "b", "".
std::vector<std::string> SplitBy(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    if (text.empty())
        return parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = separator.empty() ? std::string::npos : text.find(separator, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos)
            return parts;
        start = at + separator.size();
    }
}

} // namespace

int CRegCommand::Run(const std::vector<std::string>& args) {
    // With no arguments the usage is printed and 1 is returned. An explicit help request returns
    // 0.
    if (args.empty() || args[0] == "/?" || args[0] == "-?" || args[0] == "-h" ||
        args[0] == "--help") {
        Usage();
        return args.empty() ? 1 : 0;
    }
    Options options;
    if (!Parse(args, options))
        return 1;
    if (Is(options.operation, "query"))
        return Query(options);
    if (Is(options.operation, "add"))
        return Add(options);
    if (Is(options.operation, "delete"))
        return Delete(options);
    // Parse accepts only four operations, so anything left here is export.
    return Export(options);
}

bool CRegCommand::Parse(const std::vector<std::string>& args, Options& options) {
    // args is non-empty here because Run returns on empty input first.
    options.operation = args[0];
    if (!Is(options.operation, "query") && !Is(options.operation, "add") &&
        !Is(options.operation, "delete") && !Is(options.operation, "export")) {
        SyntaxError("Unknown operation '" + options.operation + "'.");
        return false;
    }
    std::vector<std::string> positional;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!IsSwitch(arg)) {
            positional.push_back(arg);
            continue;
        }
        const std::string name = arg.substr(1);
        // Consumes the next argument as the switch's value, so a value that looks like a switch is
        // still taken as the value.
        auto takeValue = [&](std::string& into) {
            if (i + 1 >= args.size())
                return false;
            into = args[++i];
            return true;
        };
        std::string text;
        bool good = true;
        if (Is(name, "v")) {
            // The check on valueName comes before the assignment. This makes /v and /ve exclusive
            // and makes a repeated /v a syntax error.
            good = takeValue(text) && !options.valueName;
            options.valueName = text;
        } else if (Is(name, "ve")) {
            good = !options.valueName;
            options.valueName = "";
        } else if (Is(name, "va") && Is(options.operation, "delete")) {
            options.allValues = true;
        } else if (Is(name, "t") && Is(options.operation, "add")) {
            good = takeValue(options.type);
        } else if (Is(name, "d") && Is(options.operation, "add")) {
            good = takeValue(text);
            options.data = text;
        } else if (Is(name, "s") && Is(options.operation, "add")) {
            good = takeValue(options.separator) && !options.separator.empty();
        } else if ((Is(name, "f") && !Is(options.operation, "export")) ||
                   (Is(name, "y") && Is(options.operation, "export"))) {
            options.force = true;
        } else {
            good = false;
        }
        if (!good) {
            SyntaxError("Unexpected or incomplete switch '" + arg + "'.");
            return false;
        }
    }
    // Export takes a key and a file, and the other operations take only the key.
    const std::size_t wanted = Is(options.operation, "export") ? 2 : 1;
    if (positional.size() != wanted) {
        SyntaxError();
        return false;
    }
    options.key = positional[0];
    if (wanted == 2)
        options.file = positional[1];
    // /va cannot be combined with /v or /ve.
    if (options.allValues && options.valueName) {
        SyntaxError();
        return false;
    }
    RootKey root;
    std::string subKey;
    if (!SplitKeyPath(options.key, root, subKey)) {
        // Only the root part of the key is checked here. A path starting with two backslashes is
        // treated as a remote machine name and gets the extra hint.
        m_err << "ERROR: Invalid key name." << '\n'
              << "The key must begin with HKLM, HKCU, HKCR, HKU or their long names"
              << (options.key.rfind("\\\\", 0) == 0 ? " (remote machines are not supported)" : "")
              << "." << '\n';
        return false;
    }
    return true;
}

bool CRegCommand::OpenKey(const std::string& fullPath, CRegKey& key, bool create) {
    RootKey root;
    std::string subKey;
    // The result is ignored because Parse has already rejected any key that SplitKeyPath cannot
    // split.
    SplitKeyPath(fullPath, root, subKey);
    const Status status = create ? key.Create(root, subKey) : key.Open(root, subKey);
    if (status.ok())
        return true;
    Fail(status);
    return false;
}

int CRegCommand::Query(const Options& options) {
    CRegKey key;
    if (!OpenKey(options.key, key, false))
        return 1;
    std::vector<RegValue> values;
    // With /v or /ve only that one value is shown, and sub-keys are skipped.
    if (options.valueName) {
        RegValue value;
        if (auto status = key.QueryValue(*options.valueName, value); !status.ok())
            return Fail(status);
        values.push_back(std::move(value));
    } else if (auto status = key.Values(values); !status.ok()) {
        return Fail(status);
    }
    // The output is a blank line, the key path, one line per value and another blank line. After
    // that, without a value switch, each sub-key is listed by its full path.
    m_out << '\n' << key.Path() << '\n';
    for (const auto& value : values)
        m_out << QueryLine(value) << '\n';
    m_out << '\n';
    if (!options.valueName) {
        std::vector<std::string> subKeys;
        if (auto status = key.SubKeys(subKeys); !status.ok())
            return Fail(status);
        for (const auto& name : subKeys)
            m_out << key.Path() << '\\' << name << '\n';
    }
    return 0;
}

bool CRegCommand::MakeData(const Options& options, std::uint32_t& type,
                           std::vector<std::uint8_t>& data) {
    // REG_NONE is refused even if ParseTypeName accepts it.
    if (!ParseTypeName(options.type, type) || type == REG_NONE) {
        m_err << "ERROR: Invalid type '" << options.type
              << "'. Use REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD or REG_BINARY." << '\n';
        return false;
    }
    const std::string text = options.data.value_or("");
    switch (type) {
    case REG_DWORD: {
        std::uint32_t number = 0;
        // Without /d the number stays 0. Only data that was actually given is parsed.
        if (options.data && !ParseDword(text, number)) {
            m_err << "ERROR: Invalid REG_DWORD data '" << text
                  << "'. Give a number from 0 to 4294967295, decimal or hexadecimal with 0x."
                  << '\n';
            return false;
        }
        data = DwordData(number);
        return true;
    }
    case REG_MULTI_SZ:
        data = MultiStringData(SplitBy(text, options.separator));
        return true;
    case REG_BINARY:
        if (!ParseHex(text, data)) {
            m_err << "ERROR: Invalid REG_BINARY data '" << text
                  << "'. Give an even number of hexadecimal digits." << '\n';
            return false;
        }
        return true;
    // All other types accepted by ParseTypeName are stored as string data.
    default:
        data = StringData(text);
        return true;
    }
}

int CRegCommand::Add(const Options& options) {
    std::uint32_t type = REG_SZ;
    std::vector<std::uint8_t> data;
    // The data is checked before the key is opened, so invalid data never creates the key.
    if (!MakeData(options, type, data))
        return 1;
    CRegKey key;
    if (!OpenKey(options.key, key, true))
        return 1;
    // Data without a value name goes to the default value, as /ve would.
    if (options.valueName || options.data) {
        const std::string name = options.valueName.value_or("");
        RegValue existing;
        // Declining to overwrite still returns 0, just as a completed operation does.
        if (key.QueryValue(name, existing).ok() &&
            !Allowed(options.force, "Value " + (name.empty() ? std::string("(Default)") : name) +
                                        " exists, overwrite(Yes/No)? "))
            return 0;
        if (auto status = key.SetValue(name, type, data); !status.ok())
            return Fail(status);
    }
    m_out << "The operation completed successfully." << '\n';
    return 0;
}

int CRegCommand::Delete(const Options& options) {
    CRegKey key;
    if (!OpenKey(options.key, key, false))
        return 1;
    Status status;
    if (options.valueName) {
        const std::string& name = *options.valueName;
        if (!Allowed(options.force, "Delete the registry value " +
                                        (name.empty() ? std::string("(Default)") : name) +
                                        " (Yes/No)? "))
            return 0;
        status = key.DeleteValue(name);
    } else if (options.allValues) {
        if (!Allowed(options.force,
                     "Delete all values under the registry key " + key.Path() + " (Yes/No)? "))
            return 0;
        std::vector<RegValue> values;
        // Values are deleted one at a time, and the loop stops at the first failure. Sub-keys are
        // left alone.
        status = key.Values(values);
        for (std::size_t i = 0; status.ok() && i < values.size(); ++i)
            status = key.DeleteValue(values[i].name);
    } else {
        if (!Allowed(options.force,
                     "Permanently delete the registry key " + key.Path() + " (Yes/No)? "))
            return 0;
        // Without a value switch, this call removes the key's whole tree, as the question above
        // asked.
        status = key.DeleteTree("");
    }
    if (!status.ok())
        return Fail(status);
    m_out << "The operation completed successfully." << '\n';
    return 0;
}

int CRegCommand::Export(const Options& options) {
    CRegKey key;
    if (!OpenKey(options.key, key, false))
        return 1;
    std::error_code ec;
    if (std::filesystem::exists(options.file, ec) &&
        !Allowed(options.force, "File " + options.file + " already exists. Overwrite (Yes/No)? "))
        return 0;
    // The export may hold secret values (the owner's export does): a new
    // file is its writer's alone.
    if (const int fd = ::open(options.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        fd >= 0)
        ::close(fd);
    std::ofstream file(options.file, std::ios::binary | std::ios::trunc);
    if (!file) {
        m_err << "ERROR: Cannot write the file " << options.file << "." << '\n';
        return 1;
    }
    if (auto status = ExportTree(key, file); !status.ok())
        return Fail(status);
    // Closing flushes the buffered data, so write errors only show up in the check that follows.
    file.close();
    if (!file) {
        m_err << "ERROR: Cannot write the file " << options.file << "." << '\n';
        return 1;
    }
    m_out << "The operation completed successfully." << '\n';
    return 0;
}

bool CRegCommand::Allowed(bool force, const std::string& question) {
    if (force)
        return true;
    m_out << question << std::flush;
    std::string answer;
    // Only "y" or "yes" answers, in any case, are accepted. End of input or any other answer
    // cancels.
    if (std::getline(m_in, answer) && (Is(answer, "y") || Is(answer, "yes")))
        return true;
    m_out << "The operation was cancelled by the user." << '\n';
    return false;
}

// Returns 1 so that callers can write `return Fail(status)` directly.
int CRegCommand::Fail(const Status& status) {
    if (status.code == ERROR_FILE_NOT_FOUND)
        m_err << kNotFound << '\n';
    else
        m_err << "ERROR: " << status.text << '\n';
    return 1;
}

int CRegCommand::SyntaxError(const std::string& detail) {
    // The space is printed only when there is detail text, so the message has no trailing space
    // without detail.
    m_err << "ERROR: Invalid syntax." << (detail.empty() ? "" : " ") << detail << '\n'
          << "Type \"KvReg /?\" for usage." << '\n';
    return 1;
}

void CRegCommand::Usage() {
    m_out << "KvReg operation [parameters]\n"
             "\n"
             "  KvReg query  <key> [/v name | /ve]\n"
             "  KvReg add    <key> [/v name | /ve] [/t type] [/s separator] [/d data] [/f]\n"
             "  KvReg delete <key> [/v name | /ve | /va] [/f]\n"
             "  KvReg export <key> <file> [/y]\n"
             "\n"
             "  <key>   ROOT\\SubKey, ROOT one of HKLM, HKCU, HKCR, HKU (or the long names)\n"
             "  /t      REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_BINARY\n"
             "  /d      the data; REG_DWORD decimal or 0x hexadecimal; REG_MULTI_SZ strings\n"
             "          separated by \\0 (or the /s separator)\n"
             "  /f, /y  no question before overwriting or deleting\n";
}

} // namespace kv::registry
