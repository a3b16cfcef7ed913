#pragma once
// What a tray program asks the suite's account's agent (KvTrayAgent) for,
// and what the agent answers, over the socket $KAVREN_RUNTIME/tray.sock
// (platform/service/RequestSocket.h). A request names the work and nothing
// more: what the account runs comes from its own configuration, never from
// the asker.
//
//   asker  -> agent   "RUN"        a client run through RunNow.bat
//                     "UPGRADE"    the self-upgrade check
//   agent  -> asker   "LOG <tag> <text>"   a line for the asker's program log
//                     "UPDATER"            the updater runs (before its report)
//                     "DONE <answer>"      the work is over:
//                                          RUN: "completed <runner errors>",
//                                               "notstarted" or "notrun";
//                                          UPGRADE: "1" when the updater runs, else "0"
//
// The agent goes on with a run whose asker has gone (a session that ends
// leaves the run to finish).

namespace tray_requests {

// The socket's name in the runtime folder.
inline constexpr const char* kSocketName = "tray";

inline constexpr const char* kRun = "RUN";
inline constexpr const char* kUpgrade = "UPGRADE";

inline constexpr const char* kLog = "LOG";
inline constexpr const char* kUpdater = "UPDATER";
inline constexpr const char* kDone = "DONE";

inline constexpr const char* kCompleted = "completed";
inline constexpr const char* kNotStarted = "notstarted";
inline constexpr const char* kNotRun = "notrun";

} // namespace tray_requests
