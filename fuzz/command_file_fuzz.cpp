// A server command file: the DOM parse and the dispatch of each element to
// its task, as the client runs it (no queue manager answers here, so tasks
// that need one fail as they would without a connection).
#include "client/SAXHandler.h"
#include "common/DataFile.h"
#include "common/XmlParser.h"
#include "fuzz/FuzzSupport.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::fuzz::Prepare();
    kv::fuzz::WriteInput("c:\\xav\\xfer\\xml\\fuzz.xml", data, size);
    CDataFile file("c:\\xav\\xfer\\xml", "fuzz.xml");
    SAXHandler handler;
    if (handler.makeDocument(file))
        (void)CXmlParser::ParseSaxFile(file.getPathFile(), handler);
    return 0;
}
