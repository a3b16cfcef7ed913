#pragma once
// The laboratory server's command files: collected from the site's command
// queue into <root>\xfer\xml, then each *.xml file there (result filing
// drops XML content there too) parsed and carried out once and deleted,
// whether or not it could be parsed. Only files the suite wrote there are
// carried out (CCommandFileOrigin). A file beyond the size limits, and one
// that an earlier run began and could not finish, is set aside instead
// (CCommandFileAside).

#include <xercesc/sax/HandlerBase.hpp>

#include <memory>
#include <string>

class CDataFile;
class CMQSupport;

class CXMLCmdProcessing : public XERCES_CPP_NAMESPACE::HandlerBase {
public:
    // Connects to the queue manager (a failed connection ends the process).
    CXMLCmdProcessing();
    ~CXMLCmdProcessing() override;
    CXMLCmdProcessing(const CXMLCmdProcessing&) = delete;
    CXMLCmdProcessing& operator=(const CXMLCmdProcessing&) = delete;

    // Collect, then Process, each inside its step mutex.
    void Run();
    void Collect();
    void Process();
    // Parses one command file and runs the tasks its elements name; false
    // when the file could not be parsed.
    bool CommandProcess(CDataFile& file);

    // A name for the next collected message in `folder`, after the pattern
    // of unique file names; a second message within the same second gets a
    // counter that keeps it after the first in name order.
    static std::string NewCommandFileName(const std::string& folder);

private:
    std::unique_ptr<CMQSupport> m_queue;
};
