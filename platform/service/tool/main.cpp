#include "ServiceTool.h"

#include "platform/process/SuiteAccount.h"

#include <iostream>

int main(int argc, char** argv) {
    // The supervisors are this program: run as root, it becomes the suite's
    // account first, so every service it starts runs as that account, and
    // the service database, channels and files of the stand-in are that
    // account's, whether systemd starts it (User=) or root does by hand.
    kv::process::EnterAsSuiteAccount();
    std::vector<std::string> args(argv + 1, argv + argc);
    return kv::service::RunServiceTool(args, std::cout, std::cerr);
}
