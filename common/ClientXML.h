#pragma once
// The client's messages to the laboratory's server, one builder each. Every
// builder returns the whole signed message, ready to be put on a queue.
// Values go into the attributes as they are given.

#include "common/BaseXML.h"

#include <initializer_list>
#include <string>

class CClientXML : public CBaseXML {
public:
    CClientXML();
    ~CClientXML() override;

    std::string msgDecryptFailure(const std::string& site);
    // These three add their line behind the body lines already held.
    std::string msgKeyID(const std::string& site, const std::string& keyID);
    std::string msgKeyRevokeRcvd(const std::string& site);
    std::string msgKeyUpgrade(const std::string& site, const std::string& keyID);
    std::string msgLogin(const std::string& site);
    std::string msgLogout(const std::string& site, int duration);
    std::string msgFileUpgrade(const std::string& site);
    std::string msgPITAck(const std::string& site, const std::string& extractedSite,
                          const std::string& runNumber);
    std::string msgPing(const std::string& site);
    std::string msgRequestServerKeyID(const std::string& site);
    std::string msgRequestServerPublicKey(const std::string& site);
    std::string msgRequestUpgrade(const std::string& site);
    std::string msgResultsFolderError(const std::string& site, const std::string& path);
    std::string msgRevokeKeyID(const std::string& site);
    std::string msgUploadedOrders(const std::string& site, int count);
    std::string msgUploadedPMSAcks(const std::string& site, int count);

private:
    enum class Body { Fresh, Append };
    // Logs the entry line (when there is one), then assembles the envelope
    // around the body lines.
    std::string Message(const char* entry, Body body, std::initializer_list<std::string> lines);
};
