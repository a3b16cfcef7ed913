#pragma once
// The suite runs as its own account, as a machine's mail or broker server
// does: root lays the suite out (scripts/install.sh) and gives the install
// root c:\xav to that account, and every program of the suite that is
// started as root takes the account's ids before it reads anything
// (configuration, registry, queues, command files, the files its command
// line names). What reaches the suite from outside (a laboratory's upgrade,
// a service it installs, a batch file) then runs with the account's rights,
// never with root's.
//
//   int main(int argc, char** argv) {
//       kv::process::EnterAsSuiteAccount(); // first of all; ends the process when it fails
//       ...
//
// The suite's account is the owner of the install root (InstallingAccount
// in ProgramFile.h). An install root owned by root (a developer's or a
// test's tree) leaves a root process as it is, as it does any process that
// is not root. Nothing here throws.

#include "platform/process/Process.h"

namespace kv::process {

// The exit code of a program that was started as root and could not become
// the suite's account: it has done nothing.
inline constexpr int kAccountSwitchFailed = 1;

// Takes the account's supplementary groups, then its group and its user id
// as real, effective and saved ids. Only async-signal-safe calls, so a
// forked child of a threaded process may use it. False (errno set) when a
// call failed; the ids may then be half changed.
bool BecomeAccount(const Account& account);

// True when every user and group id of the process, and its supplementary
// groups, are the account's, and root's ids cannot be taken back.
bool IsOnlyAccount(const Account& account);

// Becomes the suite's account when this process runs as root and the install
// root belongs to another account. 0 when the process now runs as that
// account (its HOME, USER and LOGNAME too) or had nothing to change; else
// error 5 with the reason: the process must then end without doing anything.
Result SwitchToSuiteAccount();

// SwitchToSuiteAccount for a program's entry: when it fails, the line
// "ERROR - Cannot run as the suite's account: <reason> - <program> does
// nothing" goes to standard error and the system log, and the process ends
// with kAccountSwitchFailed.
void EnterAsSuiteAccount();

} // namespace kv::process
