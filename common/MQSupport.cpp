/*
 * Wraps one queue-manager connection for the suite's message transfers: puts from memory or files,
 * destructive gets and browses into memory or files, unit-of-work control, and queue inquiries.
 * The constructor makes the connection and ends the program if it fails. Each later operation
 * builds its own queue object through Prepare and opens it on that connection. One shared message
 * object, m_message, is reused across calls, so a descriptor setting made by one method is present
 * for the next operation unless that operation resets it. Received and HandOver record what a get
 * returned in m_appID, m_byteCount and m_buffer, and the caller frees any buffer handed out.
 */
#include "common/MQSupport.h"

#include "common/EndProgram.h"

#include "common/DataFile.h"
#include "common/ProgramLog.h"

#include "platform/mq/Queue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace kv::mq;

namespace {

// Opens for input as the queue's default and for inquiry; kOpenForInquire leaves out input and is
// used by IsLocalQueue, which reports only how the open went.
constexpr MQLONG kOpenForGet = MQOO_INPUT_AS_Q_DEF | MQOO_INQUIRE | MQOO_FAIL_IF_QUIESCING;
constexpr MQLONG kOpenForPut = MQOO_OUTPUT | MQOO_FAIL_IF_QUIESCING;
constexpr MQLONG kOpenForInquire = MQOO_INQUIRE | MQOO_FAIL_IF_QUIESCING;
// kOpenSource and kOpenTarget belong to ClusterMover: the source saves each message's context and
// the target is opened to pass it on, so moved messages keep their original context.
constexpr MQLONG kOpenSource = MQOO_INPUT_SHARED | MQOO_SAVE_ALL_CONTEXT | MQOO_FAIL_IF_QUIESCING;
constexpr MQLONG kOpenTarget = MQOO_OUTPUT | MQOO_PASS_ALL_CONTEXT | MQOO_FAIL_IF_QUIESCING;
constexpr MQLONG kGet = MQGMO_WAIT | MQGMO_FAIL_IF_QUIESCING | MQGMO_COMPLETE_MSG;
// Adding BROWSE_FIRST makes every browse start at the front of the queue, so repeated browses see
// the same first message until it is removed.
constexpr MQLONG kBrowse = kGet | MQGMO_BROWSE_FIRST;
// Above this size a message is put with segmentation allowed.
constexpr long kSegmentLimit = 4194304;
// An expiry is given in days and travels in tenths of a second.
constexpr MQLONG kTenthsPerDay = 864000;

const char* OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// A queue object of this connection; every operation builds its own.
void Prepare(CQueue& queue, const std::string& name, MQLONG options, CQueueManager& manager) {
    queue.setName(name);
    queue.setOpenOptions(options);
    queue.setConnectionReference(manager);
}

} // namespace

// A failed connection ends the program before the constructor returns, so every method below may
// assume m_manager was connected at least once.
CMQSupport::CMQSupport() {
    ProgramLog().WriteObject("CMQSupport()");
    m_manager = std::make_unique<CQueueManager>();
    m_manager->setConnectOptions(MQCNO_STANDARD_BINDING);
    if (!m_manager->connect().ok()) {
        std::fputs("\n"
                   "======================================\n"
                   " ****  ERROR TCP Connection Lost ****\n"
                   "======================================\n"
                   "\n",
                   stdout);
        ProgramLog().WriteError("Connection lost! - EXIT!");
        EndProgram(0);
    }
    ProgramLog().WriteVinfo("Connect flag is [%l]", 1);
}

CMQSupport::~CMQSupport() {
    ProgramLog().WriteObject("~CMQSupport()");
    // Not committed means not filed: the broker gets it back.
    m_manager->backout();
    m_manager->disconnect();
    m_manager.reset();
}

// Empty message and correlation ids leave the get free to take the next message, instead of one
// matching ids left in the descriptor by an earlier message.
void CMQSupport::ResetForGet(CMessage& message) {
    message.setMessageId({});
    message.setCorrelationId({});
    message.setEncoding(MQENC_NATIVE);
    message.setFormat(MQFMT_NONE);
    message.setCharacterSet(MQCCSI_Q_MGR);
}

void CMQSupport::InitMessageObject() {
    ProgramLog().WriteFunc("InitMessageObject()");
    ResetForGet(m_message);
    m_message.clearData();
}

void CMQSupport::setApplicationID(const char* id) {
    ProgramLog().WriteVinfo("ID Data to Set [%s]", OrEmpty(id));
    m_message.setApplicationIdData(OrEmpty(id));
}

// Takes the data buffer out of the message, which no longer holds it; the returned pointer belongs
// to the caller.
unsigned char* CMQSupport::TakeOut(CMessage& message) {
    return reinterpret_cast<unsigned char*>(message.takeData().release());
}

// The data is cleared whether or not the write succeeded.
bool CMQSupport::WriteToFile(CDataFile& file) {
    const bool written = file.WriteData(reinterpret_cast<const unsigned char*>(m_message.data()),
                                        static_cast<uint32_t>(m_message.dataLength()));
    // The file has it now: a large result is not held twice while it is
    // worked on.
    m_message.clearData();
    return written;
}

// ---- puts ------------------------------------------------------------------

bool CMQSupport::Buffer2Queue(const char* queue, const void* data, long length) {
    // The connection, the name and the length are checked in that order before any queue is
    // opened; a null data pointer is accepted only with a length of 0.
    CProgramLog& log = ProgramLog();
    log.WriteFunc("Buffer2Queue()");
    if (!m_manager->connect().ok()) {
        log.WriteError("Buffer2Queue() - Connection Lost to MQ Server - EXIT!");
        return false;
    }
    if (queue == nullptr || *queue == '\0') {
        log.WriteError("Buffer2Queue() - Queue Name not defined!");
        return false;
    }
    if (length < 0 || (data == nullptr && length != 0)) {
        log.WriteError("Buffer2Queue() - No data to put [%l]", length);
        return false;
    }
    CQueue q;
    Prepare(q, queue, kOpenForPut, *m_manager);
    if (!q.open().ok())
        log.WriteInfo("ERROR - Cannot open [%s]", queue);
    if (q.completionCode() == MQCC_FAILED) {
        std::puts("ERROR - Queue open failed!");
        log.WriteError("Buffer2Queue() - Queue open failed!");
        log.WriteError("Buffer2Queue() - [%l]", q.reasonCode());
        return false;
    }
    // A reason code other than none also refuses the put, even when the completion is only a
    // warning.
    if (q.reasonCode() != MQRC_NONE) {
        std::printf("ERROR - Buffer2Queue() - Queue open failed- Reason %d\n", q.reasonCode());
        log.WriteError("Buffer2Queue() - Queue open failed! [%l]", q.reasonCode());
        return false;
    }

    m_message.setEncoding(MQENC_NATIVE);
    m_message.setFormat(MQFMT_NONE);
    m_message.setCharacterSet(MQCCSI_Q_MGR);
    m_message.setData(data, static_cast<std::size_t>(length));
    // Segmentation is flagged only above 4 MiB: 5,000,000 bytes sets it, while 4,194,304 bytes
    // does not.
    if (length > kSegmentLimit) {
        log.WriteVinfo("Enable segmentation");
        m_message.setMessageFlags(MQMF_SEGMENTATION_ALLOWED);
    }
    log.WriteVinfo("Msg size [%l]", length);
    // A new message id is requested for each put, so reusing m_message does not repeat an earlier
    // id.
    const MqResult put = q.put(m_message, {MQPMO_NEW_MSG_ID, {}, m_deferConfirms});
    // The caller owns the data; the message keeps only its descriptor.
    m_message.clearData();
    if (!put.ok()) {
        log.WriteError("put() failure! to [%s]", queue);
        log.WriteInfo("CC [%l]  RC [%l]", put.completion, put.reason);
    }
    q.close();
    return put.ok();
}

bool CMQSupport::String2Queue(const std::string& queue, const std::string& text) {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("String2Queue()");
    log.WriteVinfo("Send string to Queue [%s]", queue);
    bool done = false;
    if (queue.empty()) {
        log.WriteError("String2Queue() - Queue Name not defined! ");
    } else {
        log.WriteVinfo("Buffer size [%l]", text.size() + 1);
        // The characters are put without a terminating zero, so "abc" puts 3 bytes.
        done = Buffer2Queue(queue.c_str(), text.data(), static_cast<long>(text.size()));
    }
    // An expiry set for this message must not reach the next one, also
    // when this one was not put.
    m_message.setExpiry(MQEI_UNLIMITED);
    return done;
}

// Converts days to tenths of a second before delegating, and 0 means no expiry. The delegate
// resets the expiry to unlimited afterwards, so the setting covers this one message only.
bool CMQSupport::String2Queue(const std::string& queue, const std::string& text, int days) {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("String2Queue() with expiry");
    if (days != 0) {
        // For example, 3 days gives 3 × 864000 = 2,592,000 tenths.
        const MQLONG tenths = days * kTenthsPerDay;
        m_message.setExpiry(tenths);
        log.WriteVinfo("Expire Message in [%l] days  1/10 seconds [%l]", days, tenths);
    } else {
        m_message.setExpiry(MQEI_UNLIMITED);
    }
    return String2Queue(queue, text);
}

bool CMQSupport::DiskFile2Queue(const char* queue, CDataFile& file) {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("DiskFile2Queue( Q, pDF)");
    // A file size of zero or less is refused before anything is read. The file's own name becomes
    // the message's application identity.
    if (file.getFileSize() <= 0) {
        log.WriteError("Cannot upload 0 length file?");
        return false;
    }
    log.WriteVinfo("File is OK to Upload to [%s]", OrEmpty(queue));
    return UploadFile(queue, file, file.getFileName());
}

bool CMQSupport::DiskFile2Queue(const char* queue, const char* replyQueue, CDataFile& file) {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("DiskFile2Queue( Q, RQ, pDF)");
    if (file.getFileSize() <= 0) {
        log.WriteError("Cannot upload 0 length file?");
        return false;
    }
    log.WriteVinfo("File [%s] is OK to Upload to [%s]", file.getFileName(), OrEmpty(queue));
    log.WriteVinfo("Reply Queue is [%s]", OrEmpty(replyQueue));
    // The reply queue and the report option are set on the shared message before the upload, so
    // the put carries them.
    m_replyQueue = OrEmpty(replyQueue);
    m_message.setReplyToQueueName(m_replyQueue);
    m_message.setReport(MQRO_PAN);
    return UploadFile(queue, file, file.getFileName());
}

bool CMQSupport::DiskFile2Queue(const char* queue, CDataFile& file, const char* name) {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("DiskFile2Queue( Q, pDF, Fname)");
    if (file.getFileSize() <= 0) {
        log.WriteError("Cannot upload 0 length file?");
        return false;
    }
    log.WriteVinfo("File [%s] is OK to Upload to [%s]", file.getFileName(), OrEmpty(queue));
    // The given name replaces the file's name as the identity, or an empty one when name is null.
    return UploadFile(queue, file, OrEmpty(name));
}

// The buffer that ReadData fills is released here with std::free, after the put, whether the put
// succeeded or not. A failed read returns before any put.
bool CMQSupport::UploadFile(const char* queue, CDataFile& file, const std::string& identity) {
    CProgramLog& log = ProgramLog();
    m_appID = identity;
    log.WriteVinfo("File Name [%s]", m_appID);
    m_message.setApplicationIdData(m_appID);
    unsigned char* data = nullptr;
    uint32_t length = 0;
    if (!file.ReadData(&data, &length) || data == nullptr)
        return false;
    const bool done = Buffer2Queue(queue, data, static_cast<long>(length));
    std::free(data);
    log.WriteVinfo("DiskFile2Queue() - Memory freed");
    return done;
}

// ---- gets and browses ------------------------------------------------------

bool CMQSupport::FetchFromQueue(const std::string& queue, unsigned char** buffer,
                                uint32_t* length) {
    // The outputs and m_buffer are cleared first, so every failure path leaves a null buffer and a
    // zero length. An open, a depth check and a destructive get follow, and the message data is
    // then handed to the caller.
    CProgramLog& log = ProgramLog();
    *buffer = nullptr;
    *length = 0;
    m_buffer = nullptr;
    m_byteCount = 0;
    log.WriteFunc("FetchFromQueue()");
    log.WriteVinfo("MQ Queue: %s", queue);
    if (queue.empty()) {
        log.WriteError("FetchFromQueue() - Queue name not defined");
        return false;
    }
    CQueue q;
    if (!OpenForGet(q, queue, "FetchFromQueue()"))
        return false;
    if (!HasMessages(q, true))
        return false;

    log.WriteVinfo("FetchFromQueue() - Setup GET");
    ResetForGet(m_message);
    log.WriteVinfo("FetchFromQueue() - Begin destructive GET from Queue");
    if (!Get(q, m_message, {kGet, 1000}, "FetchFromQueue()"))
        return false;
    log.WriteVinfo("FetchFromQueue() - Data retrieved from Queue");
    Received(m_message, "File [%s]");

    log.WriteVinfo("FetchFromQueue() - Allocate Buffer");
    unsigned char* copy = TakeOut(m_message);
    q.close();
    if (copy == nullptr) {
        m_byteCount = 0;
        log.WriteError("FetchFromQueue() - Cannot allocated memory!");
        return false;
    }
    HandOver(copy, buffer, length);
    return true;
}

// identityLine is a format with one %s, which receives the application identity.
void CMQSupport::Received(const CMessage& message, const char* identityLine) {
    m_appID = message.applicationIdData();
    m_redelivered = message.redelivered();
    ProgramLog().WriteVinfo(identityLine, m_appID);
    m_byteCount = static_cast<uint32_t>(message.dataLength());
    ProgramLog().WriteVinfo("Byte count [%l]", m_byteCount);
}

// m_buffer keeps the same pointer as the caller's buffer; the caller frees it, not this object.
void CMQSupport::HandOver(unsigned char* copy, unsigned char** buffer, uint32_t* length) {
    *buffer = m_buffer = copy;
    *length = m_byteCount;
    ProgramLog().WriteVinfo("Saving buffer - remember to free the pointer!");
}

// Either a failed completion or a reason code other than none counts as a failed open, so warnings
// stop the operation too.
bool CMQSupport::OpenForGet(CQueue& queue, const std::string& name, const char* operation) {
    CProgramLog& log = ProgramLog();
    Prepare(queue, name, kOpenForGet, *m_manager);
    queue.open();
    if (queue.completionCode() == MQCC_FAILED) {
        log.WriteError("%s - Queue open failed!", operation);
        log.WriteVinfo("RC [%l]  CC [%l]", queue.reasonCode(), queue.completionCode());
        return false;
    }
    if (queue.reasonCode() != MQRC_NONE) {
        log.WriteError("%s - Queue open passed but returned a reason code %l!", operation,
                       queue.reasonCode());
        return false;
    }
    return true;
}

bool CMQSupport::Get(CQueue& queue, CMessage& message, const CGetMessageOptions& options,
                     const char* operation) {
    // A get that failed leaves the message as it was; handing that out again
    // would deliver an earlier message twice.
    const MqResult r = queue.get(message, options);
    if (r.ok())
        return true;
    ProgramLog().WriteError("%s - GET failed RC [%l]  CC [%l]", operation, r.reason, r.completion);
    return false;
}

bool CMQSupport::QueueToBuffer(const char* queue, unsigned char** buffer, uint32_t* length) {
    CProgramLog& log = ProgramLog();
    *buffer = nullptr;
    *length = 0;
    log.WriteFunc("QueueToBuffer()");
    const std::string name = OrEmpty(queue);
    // The queue object that answers the depth is the one the get uses: the
    // answer came with the queue open, so it need not be opened again.
    CQueue q;
    // DepthOf prepares q on this connection with no open options, and the depth decides whether a
    // get is tried at all.
    const long depth = DepthOf(q, name);
    log.WriteVinfo("Depth [%l]", depth);
    if (depth <= 0)
        return false;
    log.WriteInfo("Getting from queue [%s]", name);
    // A failed open is only logged; the get is still tried.
    if (!q.openStatus() && !q.open().ok())
        log.WriteError("Cannot open [%s]", name);
    log.WriteVinfo("CC [%l]  RC [%l]", q.completionCode(), q.reasonCode());
    CMessage message;
    ResetForGet(message);
    // The collectors call again for the next message as soon as this one
    // is filed: the broker may send it meanwhile.
    if (!Get(q, message, {kGet | (m_syncpoint ? MQGMO_SYNCPOINT : 0), 2500, true},
             "QueueToBuffer()"))
        return false;
    // The token is kept so that BackoutLast can return this message later. With m_syncpoint set,
    // the get also joins the unit of work that Commit or Backout ends.
    m_lastToken = message.syncpointToken();
    Received(message, "AppID (File) [%s]");
    unsigned char* copy = TakeOut(message);
    q.close();
    if (copy == nullptr) {
        log.WriteError("No memory for buffer?????");
        return false;
    }
    HandOver(copy, buffer, length);
    return true;
}

// The depth is asked before the name is checked, and a queue reading as empty returns false with a
// Vinfo line. Unlike FetchFromQueue, this get passes 250 where FetchFromQueue passes 1000, and it
// records the reply-to queue name in m_replyQueue.
bool CMQSupport::Queue2Buffer(const std::string& queue, unsigned char** buffer, uint32_t* length) {
    CProgramLog& log = ProgramLog();
    *buffer = nullptr;
    *length = 0;
    m_buffer = nullptr;
    m_byteCount = 0;
    log.WriteFunc("Queue2Buffer()");
    const long depth = getQueueDepth(queue);
    if (depth <= 0) {
        log.WriteVinfo("Queue [%s] Depth=0", queue);
        return false;
    }
    if (queue.empty()) {
        log.WriteError("Queue2Buffer() - Queue Name not defined!");
        return false;
    }
    log.WriteVinfo("Read from Queue [%s]  Depth [%l]", queue, depth);
    CQueue q;
    Prepare(q, queue, kOpenForGet, *m_manager);
    q.open();
    if (q.completionCode() == MQCC_FAILED || q.reasonCode() != MQRC_NONE) {
        log.WriteError("Queue2Buffer() - Queue open failed RC=%l CC=%l", q.reasonCode(),
                       q.completionCode());
        return false;
    }
    ResetForGet(m_message);
    log.WriteVinfo("Queue2Buffer() - Begin GET from Queue");
    if (!Get(q, m_message, {kGet, 250}, "Queue2Buffer()"))
        return false;
    m_replyQueue = m_message.replyToQueueName();
    Received(m_message, "AppID (File) [%s]");
    unsigned char* copy = TakeOut(m_message);
    q.close();
    if (copy == nullptr) {
        m_byteCount = 0;
        log.WriteError("Queue2Buffer() - Cannot allocated memory!");
        return false;
    }
    HandOver(copy, buffer, length);
    return true;
}

bool CMQSupport::Queue2DiskFile(const std::string& queue, CDataFile& file) {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("Queue2DiskFile()");
    log.WriteVinfo("MQ Queue: %s", queue);
    if (queue.empty()) {
        log.WriteError("Queue2DiskFile() - Queue [%s] not defined", queue);
        return false;
    }
    CQueue q;
    if (!OpenForGet(q, queue, "Queue2DiskFile()"))
        return false;
    if (!HasMessages(q, true))
        return false;
    InitMessageObject();
    // Taken under syncpoint in any case: until the file holds it, the
    // broker does.
    if (!Get(q, m_message, {kGet | MQGMO_SYNCPOINT, 1000}, "Queue2DiskFile()"))
        return false;
    m_lastToken = m_message.syncpointToken();
    m_replyQueue = m_message.replyToQueueName();
    Received(m_message, "AppID (File) [%s]");
    // When the file was written and m_syncpoint is set, the call returns true and leaves the get
    // uncommitted for the caller. When m_syncpoint is clear, the result is Commit's.
    if (WriteToFile(file))
        return m_syncpoint || Commit();
    // With nowhere to keep it, the message goes back, as it came, to the
    // front of its queue.
    const bool back = BackoutLast();
    log.WriteError("Queue2DiskFile() - Cannot write [%s] - message %s", file.getPathFile(),
                   back ? "put back on the queue" : "put back failed");
    return false;
}

bool CMQSupport::BrowseQueue(const std::string& queue, unsigned char** buffer, uint32_t* length) {
    CProgramLog& log = ProgramLog();
    *buffer = nullptr;
    *length = 0;
    log.WriteFunc("BrowseQueue()");
    log.WriteVinfo("Browse Queue: [%s]", queue);
    if (queue.empty()) {
        log.WriteVinfo("ERROR - Queue Name not defined!");
        return false;
    }
    CQueue q;
    Prepare(q, queue, kOpenForGet, *m_manager);
    q.open();
    if (q.completionCode() == MQCC_FAILED) {
        log.WriteError("BrowseQueue() - Queue open did not complete RC [%l]", q.reasonCode());
        return false;
    }
    if (q.reasonCode() != MQRC_NONE) {
        log.WriteError("BrowseQueue() - Open on Queue failed RC [%l]", q.reasonCode());
        return false;
    }
    // Browsing removes nothing, so calling again returns the same first message while it stays on
    // the queue.
    if (!HasMessages(q, false))
        return false;
    ResetForGet(m_message);
    log.WriteVinfo("Begin non destructive GET from Queue");
    if (!Get(q, m_message, {kBrowse, 1000}, "BrowseQueue()"))
        return false;
    Received(m_message, "App ID Data [%s]");
    unsigned char* copy = TakeOut(m_message);
    if (copy == nullptr) {
        log.WriteError("BrowseQueue() - Cannot allocated memory!");
        return false;
    }
    HandOver(copy, buffer, length);
    return true;
}

bool CMQSupport::Browse2DiskFile(const std::string& queue, CDataFile& file) {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("Browse2DiskFile()");
    if (queue.empty()) {
        log.WriteError("Browse2DiskFile() - Queue name not defined");
        return false;
    }
    CQueue q;
    if (!OpenForGet(q, queue, "Browse2DiskFile()"))
        return false;
    if (!HasMessages(q, false))
        return false;
    InitMessageObject();
    log.WriteVinfo("Browse2DiskFile() - Begin non-destructive GET from Queue");
    if (!Get(q, m_message, {kBrowse, 1000}, "Browse2DiskFile()"))
        return false;
    log.WriteVinfo("Browse2DiskFile() - Data retrieved from Queue");
    Received(m_message, "File [%s]");
    // No syncpoint is used because the browse removes nothing; the result is that of the file
    // write.
    return WriteToFile(file);
}

// ---- the unit of work ------------------------------------------------------

bool CMQSupport::Commit() {
    // Commit and the argument-free Backout act on the connection's whole unit of work, that is,
    // every syncpoint get and put since the last one ended.
    const MqResult r = m_manager->commit();
    if (!r.ok())
        ProgramLog().WriteError("Commit failed RC [%l] - %s", r.reason, r.text);
    return r.ok();
}

bool CMQSupport::Backout() {
    const MqResult r = m_manager->backout();
    if (!r.ok())
        ProgramLog().WriteError("Backout failed RC [%l] - %s", r.reason, r.text);
    return r.ok();
}

// The token is zeroed before settling, so a second call passes 0 instead of settling the same
// message again.
bool CMQSupport::BackoutLast() {
    const std::uint64_t last = m_lastToken;
    m_lastToken = 0;
    return Backout(last);
}

bool CMQSupport::Backout(std::uint64_t token) {
    return Settle(token, false);
}

bool CMQSupport::PutAside(std::uint64_t token) {
    return Settle(token, true);
}

// A blank message that carries only the token tells the manager which get to settle: with aside
// true it is put aside, and with aside false it is backed out.
bool CMQSupport::Settle(std::uint64_t token, bool aside) {
    CMessage message;
    message.setSyncpointToken(token);
    const MqResult r = aside ? m_manager->setAside(message) : m_manager->backout(message);
    if (!r.ok())
        ProgramLog().WriteError(aside ? "Set aside failed RC [%l] - %s"
                                      : "Backout failed RC [%l] - %s",
                                r.reason, r.text);
    return r.ok();
}

// The vector goes to confirmPuts; a failed wait is logged with its reason code and text.
bool CMQSupport::WaitForConfirms(std::vector<std::uint64_t>& refused) {
    const MqResult r = m_manager->confirmPuts(refused);
    if (!r.ok())
        ProgramLog().WriteError("Puts not confirmed RC [%l] - %s", r.reason, r.text);
    return r.ok();
}

std::uint64_t CMQSupport::lastPutTicket() const {
    return m_manager->lastPutTicket();
}

// ---- queue and queue-manager questions -------------------------------------

long CMQSupport::getQueueDepth(const std::string& queue) {
    CQueue q;
    return DepthOf(q, queue);
}

bool CMQSupport::HasMessages(CQueue& q, bool logDepth) {
    long depth = 0;
    q.currentDepth(depth);
    if (logDepth)
        ProgramLog().WriteVinfo("Queue depth is [%l]", depth);
    return depth > 0;
}

// The query runs on a queue prepared with no open options. Depth starts at 0, so if currentDepth
// leaves it unchanged, the queue reads as empty and the callers take nothing from it.
long CMQSupport::DepthOf(CQueue& q, const std::string& queue) {
    ProgramLog().WriteFunc("getQueueDepth()");
    Prepare(q, queue, 0, *m_manager);
    long depth = 0;
    q.currentDepth(depth);
    return depth;
}

// Prepared with ClusterMover's source options. A depth of 0 or less answers true, including a
// depth the query did not set.
bool CMQSupport::IsQueueEmpty(const std::string& queue) {
    ProgramLog().WriteFunc("IsQueueEmpty()");
    CQueue q;
    Prepare(q, queue, kOpenSource, *m_manager);
    long depth = 0;
    q.currentDepth(depth);
    ProgramLog().WriteVinfo("Queue [%s]  Depth [%l]", queue, depth);
    return depth <= 0;
}

// Returns -1 without a connection. Otherwise it returns the reason code of an inquire open that
// names this manager: 0 (none) when the open succeeded, and the failure's reason code when it did
// not.
long CMQSupport::IsLocalQueue(const char* queue) {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("IsLocalQueue()");
    if (!m_manager->connect().ok()) {
        log.WriteError("IsLocalQueue() - Connection Lost to MQ Server!");
        return -1;
    }
    CQueue q;
    Prepare(q, OrEmpty(queue), kOpenForInquire, *m_manager);
    q.setQueueManagerName(m_manager->name());
    if (!q.open().ok()) {
        log.WriteError("Cannot open [%s]", OrEmpty(queue));
        if (q.completionCode() == MQCC_FAILED)
            log.WriteError("RC [%l]", q.reasonCode());
    }
    const long reason = q.reasonCode();
    q.close();
    return reason;
}

std::string CMQSupport::getLocalQueueManager() {
    ProgramLog().WriteFunc("getLocalQueueManager()");
    m_manager->connect();
    return m_manager->name();
}

bool CMQSupport::ClusterMover(const std::string& source, const std::string& target,
                              const std::string& targetManager) {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("ClusterMover()");
    CQueue from;
    Prepare(from, source, kOpenSource, *m_manager);
    long depth = 0;
    from.currentDepth(depth);
    log.WriteVinfo("Queue [%s]  Depth [%l]", source, depth);
    // An empty source returns false before anything is opened. After that, the call returns true
    // once both queues are open, however many messages move.
    if (depth <= 0)
        return false;
    from.open();
    if (from.reasonCode() != MQRC_NONE || from.completionCode() == MQCC_FAILED) {
        log.WriteError("Cannot open Source Queue");
        std::puts("ERROR - Cannot open Source Queue");
        return false;
    }
    CQueue to;
    Prepare(to, target, kOpenTarget, *m_manager);
    // The target is addressed on targetManager, so the put can reach a queue owned by another
    // queue manager.
    to.setQueueManagerName(targetManager);
    log.WriteVinfo("Target Queue [%s]  MQM [%s]", target, targetManager);
    to.open();
    if (to.reasonCode() != MQRC_NONE || to.completionCode() == MQCC_FAILED) {
        log.WriteError("Cannot open Target Queue");
        std::puts("ERROR - Cannot open Target Queue");
        return false;
    }

    log.WriteVinfo("Entering extract loop");
    CMessage message;
    // Each round browses the front message, puts it to the target, then removes the front message
    // with a destructive get. For example, with three messages, three rounds move them; the fourth
    // browse finds none and the loop ends without an error line.
    for (;;) {
        log.WriteVinfo("Get Msg");
        // The ids are cleared each round, so the browse is not tied to the previous message's ids.
        message.setMessageId({});
        message.setCorrelationId({});
        // Each message is copied first and taken off the source only once
        // the target holds it, so a failed put loses nothing.
        const MqResult got = from.get(message, {kBrowse, 500});
        if (got.completion == MQCC_FAILED) {
            if (got.reason != MQRC_NO_MSG_AVAILABLE)
                log.WriteError("Get Failed");
            break;
        }
        const MqResult put = to.put(message, {MQPMO_PASS_ALL_CONTEXT, source});
        if (!put.ok()) {
            log.WriteError("Put Failed?");
            std::puts("Put failed to target queue");
        }
        std::printf("TPUT  RC=%d   CC=%d\n", put.reason, put.completion);
        if (!put.ok())
            break;
        CMessage moved;
        // moved is a fresh message, so the removal carries no ids from the copied one, and its
        // content is discarded.
        if (!from.get(moved, {kGet, 500}).ok()) {
            log.WriteError("Get Failed");
            break;
        }
    }
    from.close();
    to.close();
    return true;
}
