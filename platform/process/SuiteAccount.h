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
//
// A process that switched keeps nothing of root's that the account could
// use: root's standard descriptors (its terminal, its files and pipes)
// stay with root's side of the program, which passes the program's input
// and output until it ends (RootsSide.h); the process leaves root's
// session and terminal, keeps only the suite's
// variables of root's environment, closes the descriptors it inherited
// above standard error, works from "/", and stays undumpable, so that the
// account can neither trace it nor read its /proc entries. What it starts
// is dumpable again after exec, and starts from that clean state.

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
// account (its HOME, USER and LOGNAME too, the rest of root's as above) or
// had nothing to change; else error 5 with the reason: the process must
// then end without doing anything. Root's side, when one is split off,
// never returns: it ends as the program ends. Only for a process with one
// thread.
Result SwitchToSuiteAccount();

// True when this process runs as the suite's account, the owner of the
// install root (root on a tree of root's own).
bool RunsAsSuiteAccount();

// The folder of root's own copies of the administration programs, which
// the install lays out for an administrator to start as root.
inline constexpr const char* kRootProgramFolder = "/usr/local/sbin";

// For a process that root started from a program file in c:\xav\bin that
// another account can change (the file or a folder on its way belongs to
// another account, or its group or every account may write it): the
// warning line "WARNING - <program> was started as root from [<file>],
// which another account can change (<why>): start <what> instead", where
// <what> is root's own copy in kRootProgramFolder for the administration
// programs and "it as the suite's account" for the others. Empty when
// there is nothing to warn about. The caller knows whether root started
// the process (it may have switched since).
std::string RootStartWarning();

// SwitchToSuiteAccount for a program's entry. RootStartWarning's line, if
// any, goes to standard error and the system log; the program goes on,
// since it becomes the account all the same (what the file did as root it
// has done by now, and refusing would undo none of it). When the switch
// fails, the line "ERROR - Cannot run as the suite's account: <reason> -
// <program> does nothing" goes to standard error and the system log, and
// the process ends with kAccountSwitchFailed.
void EnterAsSuiteAccount();

// The exit code of a desktop program started as root: it has done nothing.
inline constexpr int kRootRefused = 1;

// For a desktop program (the tray program) at its entry: when its
// effective id is root, the line "ERROR - <program> does not run as root:
// start it in the desktop session of a member of the suite's group, as
// that member - nothing done" goes to standard error and the system log
// and the process ends with kRootRefused. Else nothing.
void RefuseRoot();

// The exit code of the suite's work started by another account: it has
// done nothing.
inline constexpr int kOtherAccountRefused = 1;

// For the programs that do the suite's work (the client, the batch runner
// that starts it), after EnterAsSuiteAccount: on a tree that belongs to an
// account of its own, anybody else (a member of the group at a terminal)
// is refused with the line "ERROR - <program> runs as the suite's account
// <account> only: a desktop user asks for a run from the tray program -
// nothing done" on standard error and in the system log, and the process
// ends with kOtherAccountRefused; its files would otherwise change hands
// with whoever ran it last. Else nothing.
void RefuseOtherAccounts();

} // namespace kv::process
