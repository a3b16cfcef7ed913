#include "client/AckQueue.h"

#include "common/MQSupport.h"

#include <algorithm>

namespace {

CAckLedger* g_open = nullptr;

} // namespace

CAckLedger::CAckLedger(std::function<std::uint64_t()> current)
    : m_current(std::move(current)), m_outer(g_open) {
    g_open = this;
}

CAckLedger::~CAckLedger() {
    Settle();
    g_open = m_outer;
}

CAckLedger* CAckLedger::Open() {
    return g_open;
}

std::shared_ptr<CMQSupport> CAckLedger::Connection() {
    if (!m_connection)
        m_connection = std::make_shared<CMQSupport>();
    return m_connection;
}

void CAckLedger::Sent(const std::shared_ptr<CMQSupport>& connection, std::uint64_t ticket) {
    m_sent.push_back(Entry{connection, ticket, m_current()});
}

void CAckLedger::Failed() {
    m_failed.push_back(m_current());
}

std::vector<std::uint64_t> CAckLedger::Settle() {
    std::vector<std::shared_ptr<CMQSupport>> connections;
    for (const Entry& e : m_sent) {
        if (std::find(connections.begin(), connections.end(), e.connection) == connections.end())
            connections.push_back(e.connection);
    }
    for (const auto& connection : connections) {
        std::vector<std::uint64_t> refused;
        if (connection->WaitForConfirms(refused))
            continue;
        for (const Entry& e : m_sent) {
            if (e.connection == connection &&
                std::find(refused.begin(), refused.end(), e.ticket) != refused.end())
                m_failed.push_back(e.result);
        }
    }
    m_sent.clear();
    std::vector<std::uint64_t> failed;
    failed.swap(m_failed);
    std::sort(failed.begin(), failed.end());
    failed.erase(std::unique(failed.begin(), failed.end()), failed.end());
    return failed;
}

CMQAckQueue::CMQAckQueue() {
    if (CAckLedger* ledger = CAckLedger::Open())
        m_queue = ledger->Connection();
    else
        m_queue = std::make_shared<CMQSupport>();
}

CMQAckQueue::~CMQAckQueue() = default;

bool CMQAckQueue::Put(const std::string& queue, const std::string& text) {
    CAckLedger* ledger = CAckLedger::Open();
    m_queue->setDeferredConfirms(ledger != nullptr);
    const bool sent = m_queue->String2Queue(queue, text);
    if (ledger == nullptr)
        return sent;
    if (sent)
        ledger->Sent(m_queue, m_queue->lastPutTicket());
    else
        ledger->Failed();
    return sent;
}

std::unique_ptr<CAckQueue> ConnectAckQueue() {
    return std::make_unique<CMQAckQueue>();
}
