#pragma once
// Command DownLoadFile: takes every message off a queue and writes each as
// a file, named by the message, into a folder of a drive of the site. The
// last element of the file that names a drive, path or queue decides it.
// The suite's own folders (the install root and all below it) are never a
// download's folder, except the tray of the laboratory's replies
// (c:\xav\xfer\orm_ack), exactly that folder.

#include "client/Task.h"

#include <xercesc/dom/DOMElement.hpp>

#include <string>

class CMQSupport;

class CDownLoadFile : public CTask {
public:
    CDownLoadFile();
    ~CDownLoadFile() override;

    void Exec(const XERCES_CPP_NAMESPACE::DOMDocument& document) override;
    void ExtractAttributes(const XERCES_CPP_NAMESPACE::DOMElement& element);

    // The name a message's file gets: its application identity, or
    // "_unknown_.xxx" when it carries none. An identity that is no plain
    // file name (a drive, a folder part, "..") gets its plain form, as
    // results do: "..\x\y" is written as ".._x_y".
    static std::string FileNameOf(const std::string& identity);

private:
    // Writes one message taken off the queue into the folder; false when it
    // could not be written (it is then put back on the queue).
    bool Store(CMQSupport& queue, const std::string& folder, const unsigned char* data,
               uint32_t length);

    std::string m_drive = "C:";
    std::string m_queue;
    std::string m_path = "\\temp";
};
