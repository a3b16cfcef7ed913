// KvReg: query, add, delete and export registry keys and values from a shell,
// with the syntax of the familiar reg tool.

#include "platform/process/SuiteAccount.h"
#include "platform/registry/tool/RegCommand.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // The store is the suite's account's: root writes it as that account.
    kv::process::EnterAsSuiteAccount();
    std::vector<std::string> args(argv + 1, argv + argc);
    kv::registry::CRegCommand command(std::cout, std::cerr, std::cin);
    return command.Run(args);
}
