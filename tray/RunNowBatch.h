#pragma once
// RunNow.bat, the batch file through which the tray program and the
// scheduler service start the client: it sets the queue manager
// connection (MQSERVER) for the primary host, runs the client, and does
// the same once more for the secondary host when one is configured. Both
// starters write the same bytes; this is the one place that knows them.

#include <string>

class CKavrenConfig;
class CLog;

class CRunNowBatch {
public:
    // The client's folder, where the batch runs.
    static constexpr const char* kFolder = "c:\\xav\\bin";
    // Where the installing account (root, the scheduler service) writes it.
    static constexpr const char* kPath = "c:\\xav\\bin\\RunNow.bat";
    // Ports the queue manager listens on; one is drawn per batch file.
    static constexpr int kLowPort = 1505;
    static constexpr int kHighPort = 1510;

    // The file for these hosts and port. An empty primary host stands for
    // the default server host; an empty secondary host leaves out the
    // second run.
    static std::string Compose(const std::string& primaryHost, const std::string& secondaryHost,
                               int port);
    // Where this process writes and starts the file: kPath for the
    // installing account, which alone may write c:\xav\bin; for any other
    // account (the desktop user who runs the tray program) a host path in
    // a folder of that account's own that no one else may write (see
    // OwnFolder). Empty when there is no such folder (logged).
    static std::string Path();
    static std::string Path(CLog& log);

    // Writes the file at Path() for the configuration's hosts and a port
    // drawn at random, for its owner to change and no one else (the process
    // layer runs no batch that others may change); false, and no file, when
    // it cannot be written or a host is not a plain host name (the
    // laboratory's server can set the hosts, and the file is run as
    // commands).
    static bool Write(const CKavrenConfig& config);
    // The same, with its error lines in `log` rather than the program's.
    static bool Write(const CKavrenConfig& config, CLog& log);
    // Deletes the file at Path(); a missing file is no error.
    static void Remove();

    // After a run: what the batch runner could not do (`errors` as it
    // wrote them: the client missing or refused) is an error line in the
    // starter's log; nothing when it had nothing to say. Without it the
    // log would only say "Kavren Completed".
    static void LogRunnerErrors(CLog& log, const std::string& errors);

    // The folder of this account's own for its batch file:
    // $XDG_RUNTIME_DIR/kavren when the session has a runtime folder of
    // this account, else kavren-<account id> in $TMPDIR or /tmp. Made 0700
    // when missing; used only when it is a folder (not a link) of this
    // account that no other account may enter. Empty (and an ERROR line)
    // otherwise.
    static std::string OwnFolder();
    static std::string OwnFolder(CLog& log);

    // Letters, digits, '.', '-', '_' and ':' only; empty is allowed.
    static bool IsPlainHost(const std::string& host);

    // The host the client connects to when none is configured: the
    // installation's DefaultServerHost setting, or "localhost". The client
    // reads the same setting.
    static std::string DefaultServerHost();
};
