#pragma once
// Where the acknowledgements of one result file go: a text put as one
// message on a named queue. The queue manager's connection is the one real
// destination; the handlers take it through this seam so that the filing
// can be driven without a queue manager.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CMQSupport;

class CAckQueue {
public:
    virtual ~CAckQueue() = default;
    // True when the queue took the message (while a ledger is open: when it
    // was sent, or waits behind others for its queue, and the ledger learns
    // the rest).
    virtual bool Put(const std::string& queue, const std::string& text) = 0;
};

// What the results of one unit of work wait on before they may leave their
// queue: their acknowledgements and the folders they were written into.
// While a ledger is open the acknowledgement connections put without
// waiting for each confirmation (one round trip and a disk sync of the
// broker each), and the unit of work settles the ledger before it commits:
// every confirmation is in, and the acknowledgements that the broker did
// not take are handed back, each with its result, so that they are kept
// for a later run before the results leave their queue. When the flush of
// the file systems written fails, the folders tell which results it
// concerns. One ledger is open at a time.
class CAckLedger {
public:
    // `current` names the result whose acknowledgements are being put (the
    // token of the message it came in).
    explicit CAckLedger(std::function<std::uint64_t()> current);
    ~CAckLedger();
    CAckLedger(const CAckLedger&) = delete;
    CAckLedger& operator=(const CAckLedger&) = delete;

    // An acknowledgement the broker did not take, and the result (the
    // token of its message) it belongs to.
    struct Refusal {
        std::uint64_t result = 0;
        std::string queue;
        std::string text;
    };
    // Waits for every confirmation; the acknowledgements that were not
    // taken, in the order they were put. The ledger starts afresh.
    std::vector<Refusal> Settle();

    // The open ledger, or null.
    static CAckLedger* Open();
    // For the destinations: the connection that the acknowledgements of
    // this unit of work share (made at the first call), a put of the
    // current result sent with deferred confirmation on `connection`, and
    // one that was not sent (it failed at once, or waits behind others).
    std::shared_ptr<CMQSupport> Connection();
    void Sent(const std::shared_ptr<CMQSupport>& connection, std::uint64_t ticket,
              const std::string& queue, const std::string& text);
    void NotSent(const std::string& queue, const std::string& text);

    // The current result was written into the folder (a suite path).
    void Wrote(const std::string& folder);
    // The results written, since the last call, into a folder that cannot
    // be synced to disk now (gone, or its file system failing); each once.
    // The folders are forgotten.
    std::vector<std::uint64_t> Unsynced();
    // The flush brought every folder to disk: they are forgotten.
    void FoldersSynced() { m_written.clear(); }

private:
    struct Entry {
        std::shared_ptr<CMQSupport> connection; // none: not sent
        std::uint64_t ticket = 0;
        Refusal ack;
    };
    std::function<std::uint64_t()> m_current;
    std::shared_ptr<CMQSupport> m_connection;
    std::vector<Entry> m_sent;                                    // in the order put
    std::vector<std::pair<std::string, std::uint64_t>> m_written; // folder, result
    CAckLedger* m_outer = nullptr;
};

// A connection to the queue manager: the open ledger's, else one of its
// own made at construction; when none answers the process ends as the
// queue wrapper does.
class CMQAckQueue : public CAckQueue {
public:
    CMQAckQueue();
    ~CMQAckQueue() override;
    bool Put(const std::string& queue, const std::string& text) override;

private:
    std::shared_ptr<CMQSupport> m_queue;
};

// Makes the destination of one handler; called once per handler object.
using AckQueueMaker = std::function<std::unique_ptr<CAckQueue>()>;

// The default maker: a new queue-manager connection.
std::unique_ptr<CAckQueue> ConnectAckQueue();
