// Kavren: one collection run against the laboratory's queues.
#include "client/Entry.h"

#include "platform/process/SuiteAccount.h"

int main(int argc, char** argv) {
    // Started as root (the scheduler service, an administrator), the client
    // runs as the suite's account before it reads anything; anybody else
    // on a tree of the account's is refused (the tray asks the account).
    kv::process::EnterAsSuiteAccount();
    kv::process::RefuseOtherAccounts();
    return KavrenMain(argc, argv);
}
