#pragma once
// The client's command-line options. Most change the configuration in
// memory, which the program writes back when it ends; "-exit" writes at once
// and ends before any connection, so that other programs can set values by
// running the client with options. A few options act at once: they send a
// message to a queue or work on the PGP key rings.

#include <string>

class CConfiguration;

class CProgArgs {
public:
    // Applies every option to the configuration singleton; may end the
    // program ("-exit", "-?").
    CProgArgs(int argc, const char* const argv[]);
    // The same on a configuration of the caller's.
    CProgArgs(int argc, const char* const argv[], CConfiguration& config);
    virtual ~CProgArgs();

    CProgArgs(const CProgArgs&) = delete;
    CProgArgs& operator=(const CProgArgs&) = delete;

    // Prints the usage text and ends the program with exit code 0.
    [[noreturn]] static void Usage();
    // The usage text as printed.
    static std::string UsageText();

    // A decimal value read as the C library reads an integer from the start
    // of a text: leading digits, 0 without any.
    static int ReadDecimal(const std::string& text);

private:
    // One argument; `value` is the argument after it, or null for the last.
    void Apply(const std::string& arg, const char* value);
    void ExitNow();
    // The options that act at once on the key rings or a queue.
    void RevokeServerKey(const std::string& keyName);
    void RemoveSiteKey(const std::string& keyName);
    void DumpKeys();
    void ExtractKey(const std::string& keyId);
    void SendPing();
    void RequestNewTrayTool();

    CConfiguration& m_config;
};
