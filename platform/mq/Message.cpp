/*
 * Setters of CMessage that cut descriptor texts to the field lengths of MqConstants.h, and copy
 * data into the message's buffer.
 */
#include "platform/mq/Message.h"

#include <new>

namespace kv::mq {

void CMessage::setFormat(std::string_view format) {
    // Cut to 8, then padded with blanks: "MQSTR" becomes "MQSTR   ". The other setters cut but
    // never pad.
    m_format.assign(format.substr(0, MQ_FORMAT_LENGTH));
    m_format.resize(MQ_FORMAT_LENGTH, ' ');
}

void CMessage::setMessageId(std::string_view id) {
    m_messageId.assign(id.substr(0, MQ_MSG_ID_LENGTH));
}

void CMessage::setCorrelationId(std::string_view id) {
    m_correlationId.assign(id.substr(0, MQ_CORREL_ID_LENGTH));
}

void CMessage::setApplicationIdData(std::string_view id) {
    m_applicationIdData.assign(id.substr(0, MQ_APPL_IDENTITY_DATA_LENGTH));
}

void CMessage::setReplyToQueueName(std::string_view name) {
    m_replyToQueueName.assign(name.substr(0, MQ_Q_NAME_LENGTH));
}

void CMessage::setData(const void* data, std::size_t length) {
    // A false return from CBuffer::assign is reported as std::bad_alloc.
    if (!m_data.assign(data, length))
        throw std::bad_alloc();
}

} // namespace kv::mq
