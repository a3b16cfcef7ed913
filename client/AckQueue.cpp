/*
 * Tracks the acknowledgements put during a collection commit and the folders written for it. A
 * CAckLedger makes itself the open ledger while it lives, stacking over any earlier one. Each
 * CMQAckQueue made meanwhile puts through that ledger's one connection with deferred confirmations
 * and records every put, sent or not, against the current result. Settle waits once per connection
 * and returns the acknowledgements that were not taken. Unsynced syncs each written folder once
 * and returns the results whose folder could not be brought to disk.
 */
#include "client/AckQueue.h"

#include "client/AckOutbox.h"

#include "common/MQSupport.h"
#include "common/ProgramLog.h"

#include "platform/fs/DriveTree.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace {

// The innermost live ledger; each ledger keeps the one it replaced in m_outer and restores it on
// destruction, so nesting unwinds in reverse order.
CAckLedger* g_open = nullptr;

// Sorts, then drops repeats: {3, 1, 3} becomes {1, 3}.
void Unique(std::vector<std::uint64_t>& results) {
    std::sort(results.begin(), results.end());
    results.erase(std::unique(results.begin(), results.end()), results.end());
}

// Whether what was written into the folder can be brought to disk now.
bool Syncs(const std::string& folder) {
    const int fd = ::open(kv::fs::HostPath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // syncfs flushes the whole filesystem that holds the folder, not only the folder's own
    // entries.
    const bool synced = ::syncfs(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace

CAckLedger::CAckLedger(std::function<std::uint64_t()> current)
    : m_current(std::move(current)), m_outer(g_open) {
    g_open = this;
}

CAckLedger::~CAckLedger() {
    // Settles whatever is still recorded before another ledger becomes the open one.
    Settle();
    g_open = m_outer;
}

CAckLedger* CAckLedger::Open() {
    return g_open;
}

std::shared_ptr<CMQSupport> CAckLedger::Connection() {
    // Made on first use and shared, so Settle can wait for every ticket on one connection.
    if (!m_connection)
        m_connection = std::make_shared<CMQSupport>();
    return m_connection;
}

void CAckLedger::Sent(const std::shared_ptr<CMQSupport>& connection, std::uint64_t ticket,
                      const std::string& queue, const std::string& text) {
    // m_current() ties the acknowledgement to the result being processed at the moment of the put.
    m_sent.push_back(Entry{connection, ticket, Refusal{m_current(), queue, text}});
}

void CAckLedger::NotSent(const std::string& queue, const std::string& text) {
    if (queue.empty())
        return; // goes nowhere, now or later: the put said why
    // A null connection means Settle can never count it as taken, so it is always returned.
    m_sent.push_back(Entry{nullptr, 0, Refusal{m_current(), queue, text}});
}

std::vector<CAckLedger::Refusal> CAckLedger::Settle() {
    std::vector<std::shared_ptr<CMQSupport>> connections;
    for (const Entry& e : m_sent) {
        if (e.connection &&
            std::find(connections.begin(), connections.end(), e.connection) == connections.end())
            connections.push_back(e.connection);
    }
    std::vector<std::pair<std::shared_ptr<CMQSupport>, std::vector<std::uint64_t>>> refused;
    for (const auto& connection : connections) {
        std::vector<std::uint64_t> tickets;
        // When the wait fails, only the tickets it filled in count as refused on that connection;
        // every other ticket on it counts as taken.
        if (!connection->WaitForConfirms(tickets))
            refused.emplace_back(connection, std::move(tickets));
    }
    const auto taken = [&refused](const Entry& e) {
        if (!e.connection)
            return false;
        for (const auto& [connection, tickets] : refused)
            if (connection == e.connection)
                return std::find(tickets.begin(), tickets.end(), e.ticket) == tickets.end();
        return true;
    };
    std::vector<Refusal> out;
    for (Entry& e : m_sent)
        if (!taken(e))
            out.push_back(std::move(e.ack));
    // Cleared, so a later Settle, such as the destructor's, returns nothing again.
    m_sent.clear();
    return out;
}

void CAckLedger::Wrote(const std::string& folder) {
    m_written.emplace_back(folder, m_current());
}

std::vector<std::uint64_t> CAckLedger::Unsynced() {
    std::vector<std::string> bad;
    std::vector<std::string> good;
    std::vector<std::uint64_t> results;
    // Each folder is synced at most once. Writes (A,1), (B,2), (A,3) with A failing give {1, 3}.
    for (const auto& [folder, result] : m_written) {
        if (std::find(good.begin(), good.end(), folder) != good.end())
            continue;
        if (std::find(bad.begin(), bad.end(), folder) == bad.end()) {
            if (Syncs(folder)) {
                good.push_back(folder);
                continue;
            }
            bad.push_back(folder);
        }
        results.push_back(result);
    }
    m_written.clear();
    Unique(results);
    return results;
}

CMQAckQueue::CMQAckQueue() {
    // Sharing the ledger's connection lets its tickets be confirmed together at Settle.
    if (CAckLedger* ledger = CAckLedger::Open())
        m_queue = ledger->Connection();
    else
        m_queue = std::make_shared<CMQSupport>();
}

CMQAckQueue::~CMQAckQueue() = default;

bool CMQAckQueue::Put(const std::string& queue, const std::string& text) {
    CAckLedger* ledger = CAckLedger::Open();
    // A held queue gets nothing new ahead of what is kept; the put reports success and Settle
    // hands the acknowledgement back to be kept.
    if (ledger != nullptr && CAckOutbox::Instance().Holds(queue)) {
        // Acknowledgements go to a queue in the order they were made.
        ProgramLog().WriteVinfo("Acknowledgement to [%s] waits behind those kept for the broker",
                                queue);
        ledger->NotSent(queue, text);
        return true;
    }
    // Confirmations are deferred only under a ledger; without one, String2Queue's result is final.
    m_queue->setDeferredConfirms(ledger != nullptr);
    const bool sent = m_queue->String2Queue(queue, text);
    if (ledger == nullptr)
        return sent;
    if (sent)
        ledger->Sent(m_queue, m_queue->lastPutTicket(), queue, text);
    else
        ledger->NotSent(queue, text);
    return sent;
}

std::unique_ptr<CAckQueue> ConnectAckQueue() {
    return std::make_unique<CMQAckQueue>();
}
