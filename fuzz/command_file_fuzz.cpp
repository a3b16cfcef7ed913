// A server command file: the limits, the DOM parse and the dispatch of each
// element to its task, as the client runs it (no queue manager answers
// here, so tasks that need one fail as they would without a connection).
#include "client/CommandFileLimits.h"
#include "client/SAXHandler.h"
#include "common/DataFile.h"
#include "common/XmlParser.h"
#include "fuzz/FuzzSupport.h"

#include <cstdio>

namespace {

// Every task reads every element of its name, and some look a setting up at
// each (an upgrade's queue prefix): with this build's instrumentation 500
// such elements kept the dispatch busy for more than 100 seconds, far
// beyond the fuzzer's time-out, and the client's own limit allows more by
// design. Larger documents are counted and parsed, not dispatched.
constexpr std::size_t kDispatchedElements = 64;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::fuzz::Prepare();
    kv::fuzz::WriteInput("c:\\xav\\xfer\\xml\\fuzz.xml", data, size);
    CDataFile file("c:\\xav\\xfer\\xml", "fuzz.xml");
    // The client refuses such a file before its dispatch.
    if (!CCommandFileLimits::Exceeded(file.getPathFile()).empty())
        return 0;
    SAXHandler handler;
    if (handler.makeDocument(file) &&
        CCommandFileLimits::Elements(file.getPathFile()) <= kDispatchedElements)
        (void)CXmlParser::ParseSaxFile(file.getPathFile(), handler);
    return 0;
}
