#pragma once
// A scratch drive tree with the built batch runner and service tool, and
// small shell programs installed in it as the suite's programs.

#include "tests/platform/service/ServiceFixture.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kv::test {

class ProcessFixture : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        ::setenv("KAVREN_BATCH", (BuildDir() + "/bin/KvBatch").c_str(), 1);
        makeFolder("c:\\xav\\bin");
        makeFolder("c:\\work");
    }

    // A program of the tree: a shell script under the suite path, as the
    // install lays programs out (0755, whatever the test's umask).
    void writeProgram(const std::string& suitePath, const std::string& body) const {
        writeFile(suitePath, "#!/bin/sh\n" + body);
        std::filesystem::permissions(host(suitePath), std::filesystem::perms(0755),
                                     std::filesystem::perm_options::replace);
    }

    // A program that records its arguments, folder and MQSERVER in
    // c:\work\probe.txt and ends with the code given by PROBE_EXIT.
    void writeProbe(const std::string& suitePath) const {
        writeProgram(suitePath, "out=\"" + host("c:\\work") + "/probe.txt\"\n"
                                "echo \"args:$*\" >> \"$out\"\n"
                                "echo \"cwd:$(pwd)\" >> \"$out\"\n"
                                "echo \"mq:$MQSERVER\" >> \"$out\"\n"
                                "exit ${PROBE_EXIT:-0}\n");
    }
    std::string probe() const { return readFile("c:\\work\\probe.txt"); }
};

} // namespace kv::test
