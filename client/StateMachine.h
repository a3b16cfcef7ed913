#pragma once
// One run of the client against the laboratory's server: results folder and
// PGP checks, a key for a new PGP site, login, upgrade request, collection,
// server key request, logout. Each step reports its own failures and lets
// the run go on, except the first two, which end it.

#include "platform/mq/QueueManager.h"
#include "platform/sync/NamedMutex.h"

#include <ctime>
#include <memory>
#include <string>
#include <vector>

class CClientXML;
class CCrypto;
class CMQSupport;

class CStateMachine {
public:
    explicit CStateMachine(kv::mq::CQueueManager& queueManager);
    virtual ~CStateMachine();
    CStateMachine(const CStateMachine&) = delete;
    CStateMachine& operator=(const CStateMachine&) = delete;

    void run();

    bool CheckForResultPath();
    void ResultsFolderInvalid();
    void RequireKeyGen();

    bool IsAlreadyRunning();
    void CreateRunMutex();
    void ReleaseRunMutex();

    // The queue wrapper every put and depth query of the run goes through.
    CMQSupport& queue() { return *m_queue; }

private:
    // The folders results are filed into, whose leftovers a run accounts for.
    static std::vector<std::string> FilingPlaces();
    void Put(const std::string& queue, const std::string& message, bool oneDayExpiry);

    kv::mq::CQueueManager& m_queueManager;
    std::unique_ptr<CMQSupport> m_queue;
    CCrypto* m_crypto;
    std::unique_ptr<CClientXML> m_xml;
    std::string m_serverCmdQueue;
    std::string m_authQueue;
    std::string m_site;
    std::string m_cmdQueue;
    std::string m_dataQueue;
    std::string m_aesQueue;
    std::string m_serverPubKeyId;
    kv::sync::CNamedMutex m_runMutex;
    std::time_t m_start = 0;
    std::time_t m_end = 0;
};
