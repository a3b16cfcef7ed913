#pragma once
// The suite's group: the accounts that share the suite's folders with the
// suite's own account (the practice system's account, the desktop user who
// runs the tray program). What the suite once gave "Everyone" goes to this
// group; other accounts of the machine get nothing.
//
// The group is named by the environment variable KAVREN_GROUP (a name or a
// number), default "kavren"; scripts/install.sh makes it.

#include <optional>
#include <string>
#include <sys/types.h>

namespace kv::fs {

std::string SuiteGroupName();
// The group's id, or none when the machine has no such group (a drive tree
// made outside an installation: the creator's own group is used then).
std::optional<gid_t> SuiteGroupId();

// Gives an entry that this process made to the suite's group. Quietly does
// nothing when there is no group or the process may not (a program that
// runs as an account outside the group keeps its own group).
void GiveToSuiteGroup(int fd);
void GiveToSuiteGroup(const std::string& hostPath);

} // namespace kv::fs
