// A command file of N BuildDirectory elements, parsed and dispatched as the
// client's command processing does it (the DOM parse, then the SAX parse
// whose every element runs its task over the document), for N = 500, 1,000
// and 1,500, with the client's default log mask. Each task reads every
// element of its name, so the work grows with the square of N; the goal is
// that nothing grows faster than that, and that 1,500 elements take at most
// a second.
//
//   cmdfile_bench [rounds]     (KAVREN_DRIVES names a scratch drive tree)
#include "client/SAXHandler.h"
#include "common/DataFile.h"
#include "common/Logger.h"
#include "common/XmlParser.h"
#include "platform/fs/Files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string CommandFile(int elements) {
    std::string xml = "<Commands>";
    for (int i = 0; i < elements; ++i)
        xml += "<BuildDirectory drive=\"C:\" path=\"\\bench\\d" + std::to_string(i) + "\"/>";
    return xml + "</Commands>";
}

double SecondsFor(int elements) {
    const std::string folder = "c:\\xav\\xfer\\xml";
    const std::string name = "cmd" + std::to_string(elements) + ".xml";
    kv::fs::CreateDirectories(folder);
    std::FILE* f = std::fopen((std::string(std::getenv("KAVREN_DRIVES")) + "/c/xav/xfer/xml/" + name).c_str(), "wb");
    const std::string xml = CommandFile(elements);
    std::fwrite(xml.data(), 1, xml.size(), f);
    std::fclose(f);
    CDataFile file(folder, name);
    const auto start = std::chrono::steady_clock::now();
    {
        SAXHandler handler;
        if (!handler.makeDocument(file) || !CXmlParser::ParseSaxFile(file.getPathFile(), handler)) {
            std::fprintf(stderr, "the command file of %d elements failed\n", elements);
            std::exit(1);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (!std::getenv("KAVREN_DRIVES")) {
        std::fprintf(stderr, "KAVREN_DRIVES must name a scratch drive tree\n");
        return 2;
    }
    kv::fs::CreateDirectories("c:\\xav\\log");
    CLogger* log = CLogger::GetInstance();
    log->setPrefix("Bench.");
    log->setLogFolder("c:\\xav\\log");
    log->Open();
    log->setLoggingFlags(0); // the configuration's default debug options

    const int sizes[] = {500, 1000, 1500};
    double best[3] = {1e9, 1e9, 1e9};
    for (int r = 0; r < rounds; ++r)
        for (int i = 0; i < 3; ++i)
            best[i] = std::min(best[i], SecondsFor(sizes[i]));

    std::printf("summary (command file, best of %d):\n", rounds);
    for (int i = 0; i < 3; ++i)
        std::printf("  %5d elements              %8.3f s\n", sizes[i], best[i]);
    std::printf("  1,500 elements:              %.3f s (goal <= 1.000 s: %s)\n", best[2],
                best[2] <= 1.0 ? "met" : "MISSED");
    // The dispatch itself visits N x N elements: 1,500 is 2.25 times 1,000;
    // a quarter more leaves room for the noise of one run.
    const double growth = best[2] / best[1];
    std::printf("  time 1,500 / time 1,000:     %.2f (goal <= 2.80, the square of 1.5 and a quarter: %s)\n",
                growth, growth <= 2.8 ? "met" : "MISSED");
    return 0;
}
