#include "client/CommandFileLimits.h"

#include "common/XmlParser.h"

#include "platform/fs/Files.h"

#include <xercesc/sax/HandlerBase.hpp>

namespace {

class ElementCounter : public XERCES_CPP_NAMESPACE::HandlerBase {
public:
    void startElement(const XMLCh* const, XERCES_CPP_NAMESPACE::AttributeList&) override {
        ++count;
    }
    std::size_t count = 0;
};

} // namespace

std::size_t CCommandFileLimits::Elements(const std::string& suitePath) {
    ElementCounter counter;
    // A file that is no sound XML never reaches the dispatch, however many
    // elements come before its fault.
    return CXmlParser::ParseSaxFile(suitePath, counter) ? counter.count : 0;
}

std::string CCommandFileLimits::Exceeded(const std::string& suitePath) {
    if (kv::fs::FileSize(suitePath) > kMaxBytes)
        return "is larger than " + std::to_string(kMaxBytes) + " bytes";
    if (Elements(suitePath) > kMaxElements)
        return "holds more than " + std::to_string(kMaxElements) + " elements";
    return {};
}
