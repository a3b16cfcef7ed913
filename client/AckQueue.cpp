#include "client/AckQueue.h"

#include "common/MQSupport.h"

CMQAckQueue::CMQAckQueue() : m_queue(std::make_unique<CMQSupport>()) {}

CMQAckQueue::~CMQAckQueue() = default;

bool CMQAckQueue::Put(const std::string& queue, const std::string& text) {
    return m_queue->String2Queue(queue, text);
}

std::unique_ptr<CAckQueue> ConnectAckQueue() {
    return std::make_unique<CMQAckQueue>();
}
