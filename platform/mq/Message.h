#pragma once

#include "platform/mq/Buffer.h"
#include "platform/mq/MqConstants.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::mq {

// One message: the descriptor fields that travel with it and its data.
// Fixed-length descriptor fields keep at most their field's length; the
// setters cut longer texts, as the descriptor itself would.
class CMessage {
public:
    CMessage() = default;

    void setFormat(std::string_view format); // padded with blanks to 8
    const std::string& format() const { return m_format; }
    void setEncoding(MQLONG encoding) { m_encoding = encoding; }
    MQLONG encoding() const { return m_encoding; }
    void setCharacterSet(MQLONG ccsid) { m_characterSet = ccsid; }
    MQLONG characterSet() const { return m_characterSet; }

    // Identifiers are byte strings of up to 24 bytes; empty means none.
    void setMessageId(std::string_view id);
    const std::string& messageId() const { return m_messageId; }
    void setCorrelationId(std::string_view id);
    const std::string& correlationId() const { return m_correlationId; }

    void setApplicationIdData(std::string_view id);
    const std::string& applicationIdData() const { return m_applicationIdData; }
    void setReplyToQueueName(std::string_view name);
    const std::string& replyToQueueName() const { return m_replyToQueueName; }

    // Tenths of a second, or MQEI_UNLIMITED.
    void setExpiry(MQLONG expiry) { m_expiry = expiry; }
    MQLONG expiry() const { return m_expiry; }
    void setReport(MQLONG report) { m_report = report; }
    MQLONG report() const { return m_report; }
    void setMessageFlags(MQLONG flags) { m_messageFlags = flags; }
    MQLONG messageFlags() const { return m_messageFlags; }
    // True when the broker had handed this message out before.
    bool redelivered() const { return m_redelivered; }
    void setRedelivered(bool value) { m_redelivered = value; }
    // Set by a get under syncpoint: which of the unit of work's messages
    // this is (0 for any other message).
    std::uint64_t syncpointToken() const { return m_token; }
    void setSyncpointToken(std::uint64_t token) { m_token = token; }

    // Copies the data; std::bad_alloc when memory runs out.
    void setData(const void* data, std::size_t length);
    void setData(const std::vector<char>& data) { setData(data.data(), data.size()); }
    // Takes the buffer over, without a copy.
    void setData(CBuffer&& data) { m_data = std::move(data); }
    // Gives the data away, without a copy; the message is left without.
    CBuffer takeData() { return std::move(m_data); }
    // Drops the data and its memory.
    void clearData() { m_data.clear(); }
    // Never null; a zero byte follows the data.
    const char* data() const { return m_data.data(); }
    std::size_t dataLength() const { return m_data.size(); }
    std::string_view dataView() const { return m_data.view(); }

private:
    std::string m_format = MQFMT_NONE;
    MQLONG m_encoding = MQENC_NATIVE;
    MQLONG m_characterSet = MQCCSI_Q_MGR;
    std::string m_messageId;
    std::string m_correlationId;
    std::string m_applicationIdData;
    std::string m_replyToQueueName;
    MQLONG m_expiry = MQEI_UNLIMITED;
    MQLONG m_report = MQRO_NONE;
    MQLONG m_messageFlags = MQMF_NONE;
    bool m_redelivered = false;
    std::uint64_t m_token = 0;
    CBuffer m_data;
};

// Options of one get: MQGMO_* bits and the wait in milliseconds
// (MQWI_UNLIMITED waits until a message comes or the connection breaks).
// readAhead: the caller takes the queue's messages one after another, so
// the next one may be asked for while it works on this one (see
// CAmqpConnection::fetch).
struct CGetMessageOptions {
    MQLONG options = MQGMO_NONE;
    MQLONG waitInterval = 0;
    bool readAhead = false;
};

// Options of one put: MQPMO_* bits. The context reference names the queue
// whose context a MQPMO_PASS_ALL_CONTEXT put passes on; the message carries
// that context already, so it is kept for the caller's sake only.
struct CPutMessageOptions {
    MQLONG options = MQPMO_NONE;
    std::string contextReference;
    // The put does not wait for the broker's confirmation: the queue
    // manager's confirmPuts() collects it (see there).
    bool deferConfirm = false;
};

} // namespace kv::mq
