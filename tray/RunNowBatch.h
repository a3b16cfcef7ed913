#pragma once
// RunNow.bat, the batch file through which the tray program and the
// scheduler service start the client: it sets the queue manager
// connection (MQSERVER) for the primary host, runs the client, and does
// the same once more for the secondary host when one is configured. Both
// starters write the same bytes; this is the one place that knows them.

#include <string>

class CKavrenConfig;

class CRunNowBatch {
public:
    static constexpr const char* kFolder = "c:\\xav\\bin";
    static constexpr const char* kPath = "c:\\xav\\bin\\RunNow.bat";
    // Ports the queue manager listens on; one is drawn per batch file.
    static constexpr int kLowPort = 1505;
    static constexpr int kHighPort = 1510;

    // The file for these hosts and port. An empty primary host stands for
    // the default server host; an empty secondary host leaves out the
    // second run.
    static std::string Compose(const std::string& primaryHost, const std::string& secondaryHost,
                               int port);
    // Writes the file for the configuration's hosts and a port drawn at
    // random; false, and no file, when it cannot be written or a host is
    // not a plain host name (the laboratory's server can set the hosts,
    // and the file is run as commands).
    static bool Write(const CKavrenConfig& config);

    // Letters, digits, '.', '-', '_' and ':' only; empty is allowed.
    static bool IsPlainHost(const std::string& host);

    // The host the client connects to when none is configured: the
    // installation's DefaultServerHost setting, or "localhost". The client
    // reads the same setting.
    static std::string DefaultServerHost();
};
