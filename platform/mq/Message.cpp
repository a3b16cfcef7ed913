#include "platform/mq/Message.h"

#include <cstring>

namespace kv::mq {

void CMessage::setFormat(std::string_view format) {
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
    m_data.resize(length);
    if (length != 0)
        std::memcpy(m_data.data(), data, length);
}

} // namespace kv::mq
