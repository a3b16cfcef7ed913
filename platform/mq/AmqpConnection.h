#pragma once

#include "platform/mq/Message.h"
#include "platform/mq/MqResult.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct amqp_connection_state_t_;
struct amqp_rpc_reply_t_;
struct amqp_method_t_;
struct amqp_socket_t_;
struct amqp_frame_t_;

namespace kv::mq {

// Transport security of a connection. With `on` the connection is TLS, the
// broker's certificate must chain to `caBundle` (the system's authorities
// when empty) and name the host connected to (a DNS entry for a host name,
// an IP entry for an address); `certificate` and `key` are the client's
// own, for a broker that asks for one.
struct TlsSettings {
    bool on = false;
    std::string caBundle;
    std::string certificate;
    std::string key;
    bool operator==(const TlsSettings&) const = default;
};

// Where and as whom to connect.
struct AmqpSettings {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;
    std::string vhost;
    std::string connectionName; // shown by the broker's own tools
    std::chrono::milliseconds timeout{10000};
    TlsSettings tls;
    // The settings were chosen for a broker on this machine: the address
    // actually connected to must be a loopback one, and the socket that
    // listens there must belong to root, the suite's account, this
    // process's account or `localAccount` (BrokerLocalAccount), else
    // nothing is sent (LoopbackListener.h).
    bool loopbackOnly = false;
    std::string localAccount;
};

// One AMQP 0-9-1 connection with one channel, spoken to with rabbitmq-c.
// Everything the queue layer asks of the broker happens here, and every
// call waits at most the settings' time-out. A transport failure or a
// time-out leaves the connection broken; a channel error is mended by
// opening the channel afresh.
class CAmqpConnection {
public:
    static MqResult open(const AmqpSettings& settings, std::unique_ptr<CAmqpConnection>& out);
    ~CAmqpConnection();
    CAmqpConnection(const CAmqpConnection&) = delete;
    CAmqpConnection& operator=(const CAmqpConnection&) = delete;

    bool broken() const { return m_broken; }
    // What it was opened with.
    const AmqpSettings& settings() const { return m_settings; }
    // Usable and idle: the channel is open and nothing has arrived that
    // nobody asked for (a broker that stops or closes the connection says
    // so first). Looks at the socket without waiting.
    bool sound() const;
    // Gives the connection up without a word to the broker: only the socket
    // is closed when the object goes.
    void abandon() { m_broken = true; }
    // Gives the connection up at once, whatever state the broker is in: the
    // broker is told when the socket takes the word without waiting, its
    // answer is not awaited, and only the socket is closed when the object
    // goes.
    void closeQuickly();
    // The broker's own name for itself.
    const std::string& serverName() const { return m_serverName; }

    // Declares a durable queue (passive: only checks that it exists) and
    // reports its count of ready messages. maxDepth >= 0 makes the broker
    // refuse puts beyond that many messages. A passive check that asks for
    // no count is answered without the broker for a queue this connection
    // saw within the last second, on a connection that looks sound: the
    // suite opens the same few queues for every message, and a put or get
    // on a queue deleted meanwhile still fails as such.
    MqResult declare(const std::string& queue, bool passive, long maxDepth, long* ready);
    MqResult remove(const std::string& queue);
    // Publishes persistently with the mandatory flag and waits for the
    // broker's confirmation; a message that no queue took is a failure.
    // With `deferred` it does not wait: the put is given a number, which
    // confirmDeferred() reports should the broker not take it, and the
    // call fails only when the message could not be sent.
    MqResult publish(const std::string& queue, const CMessage& message,
                     std::uint64_t* deferred = nullptr);
    // Waits for the confirmation of every deferred put not yet confirmed.
    // The numbers of those the broker did not take (refused, returned for
    // want of a queue, or not confirmed before the channel or the
    // connection ended) go to `refused`; the first such failure is the
    // result. A queue the broker returned a message for counts every
    // deferred put to it as not taken, since a return does not say which.
    MqResult confirmDeferred(std::vector<std::uint64_t>& refused);
    // Deferred puts whose confirmation has not been collected.
    bool awaitsConfirms() const { return !m_puts.empty(); }
    // Takes the first message; a browse hands it back to the queue unchanged.
    // waitMs 0 does not wait, MQWI_UNLIMITED waits without end. With `hold`
    // the message is taken under syncpoint: the broker keeps it, handed out
    // to nobody else, until commit() takes it off for good or backout()
    // returns it; a connection that ends first returns it too. The
    // message's syncpoint token names it.
    //
    // With `ahead` the caller says it will come back for the next message
    // of the queue: when the get left more there, the get for the next one
    // is sent at once, and its answer waits on the socket while the caller
    // works on this one. The message it brings is the broker's to hand back
    // if the connection ends, as a held one is; it goes back to the front
    // of its queue before anything else is asked of the broker, unless that
    // is this queue's next get. Others meanwhile count one message fewer.
    MqResult fetch(const std::string& queue, bool browse, MQLONG waitMs, CMessage& out,
                   bool hold = false, bool ahead = false);
    // The broker's answer to a get says how many messages the queue still
    // had ready, which is what a depth asked right then would say. A count
    // of 0 is not kept (messages may arrive at any time), nor one that
    // anything since may have changed: a put to the queue, a message handed
    // back to any queue, a channel opened afresh, another get.
    // takeReadyCount gives the count kept for the queue, once: a second
    // depth asks the broker.
    bool takeReadyCount(const std::string& queue, long& ready);
    // True when the last get on the queue left messages on it, which shows
    // the queue is there, as an open would; once per get.
    bool takeKnownQueue(const std::string& queue);
    // Drops every kept count: one may be wrong now.
    void forgetCounts() { m_ready.clear(); }
    // Requests that waited for the broker's answer, since the connection
    // was made (for tests and benchmarks). A get sent ahead is not one: its
    // answer comes while the caller works.
    std::uint64_t roundTrips() const { return m_roundTrips; }
    // Takes every held message off its queue.
    MqResult commit();
    // Returns one held message (token 0: every one, those set aside too)
    // to the front of its queue, and the one taken ahead with it, which was
    // behind it.
    MqResult backout(std::uint64_t token = 0);
    // Sets one held message aside: a commit does not take it off its queue,
    // and it stays this channel's, so no get finds it again, until a
    // backout of every message returns it (or the connection ends).
    MqResult setAside(std::uint64_t token);
    // Holds messages: ones taken under syncpoint (set aside or not), or one
    // taken ahead.
    bool holds() const { return !m_held.empty() || !m_aside.empty() || m_ahead.outstanding(); }

private:
    CAmqpConnection() = default;
    static MqResult tlsSocket(amqp_connection_state_t_* state, const TlsSettings& tls,
                              const std::string& host, amqp_socket_t_*& out);
    MqResult login(const AmqpSettings& settings);
    MqResult openChannel();
    MqResult fail(const amqp_rpc_reply_t_& reply, const std::string& what);
    MqResult failStatus(int status, const std::string& what);
    MqResult onServerClose(const amqp_method_t_& method, const std::string& what);
    MqResult settle(std::uint64_t tag, bool keep);
    // Reads the content that follows a delivery, a get's answer or a
    // return: properties and body, the body straight into the message's
    // own buffer.
    MqResult readContent(CMessage& out, const std::string& what);
    // Waits for the next frame, at most the connection's time-out.
    int nextFrame(amqp_frame_t_& frame);
    // What a delivery just read becomes: settled at once, or held.
    MqResult received(std::uint64_t tag, bool browse, bool hold, CMessage& out);
    void handBack(std::uint64_t tag);
    // A delivery nobody waits for (one left from an ended consumer): its
    // content is read past and it goes back to its queue.
    MqResult handBackStray(const amqp_frame_t_& deliver, const std::string& what);
    // Waits for the broker's channel to pass on what was handed back.
    MqResult returned();
    // Reads frames until the put numbered `id` (0: every put) is settled.
    MqResult waitForConfirms(std::uint64_t id, const std::string& what);
    // Notes an ack, a nack or a return for a put of this channel; false
    // when the frame was none of those. A return's content is read past.
    bool noteConfirm(const amqp_frame_t_& frame, MqResult& r);
    void settlePuts(std::uint64_t tag, bool multiple, MQLONG reason);
    // Before another request: confirmations that arrived are taken in, so
    // that the connection looks as idle as it is.
    MqResult takeArrivedConfirms();
    // A frame read while confirmations are awaited.
    MqResult onConfirmFrame(const amqp_frame_t_& frame, const std::string& what);
    // Puts not confirmed when their channel ended are not taken.
    void losePuts(MQLONG reason);
    MqResult cancel(const std::string& consumerTag);
    // What the broker answered to a get.
    struct GetAnswer {
        bool got = false; // a message, not "empty"
        std::uint64_t tag = 0;
        bool redelivered = false;
        long left = 0; // ready on the queue after it
        CMessage message;
    };
    // Sends a get without waiting for its answer; an AMQP status.
    int sendGet(const std::string& queue);
    // Reads the answer to a get: its method, then a message's content.
    MqResult readGetAnswer(const std::string& what, GetAnswer& answer);
    // Sends the get for the queue's next message without waiting.
    void askAhead(const std::string& queue);
    // Reads the answer to the get sent ahead, if not read yet.
    MqResult settleAhead();
    // Before any other request: the message taken ahead goes back to the
    // front of its queue. A failure is returned only when the connection
    // broke; a channel error was mended, and what it held went back.
    MqResult dropAhead();

    struct Deleter {
        void operator()(amqp_connection_state_t_* state) const;
    };
    std::unique_ptr<amqp_connection_state_t_, Deleter> m_state;
    AmqpSettings m_settings;
    std::chrono::milliseconds m_timeout{10000};
    bool m_broken = false;
    bool m_channelOpen = false;
    bool m_handedBack = false;     // a message went back to a queue since the last count
    std::uint64_t m_published = 0; // the channel's delivery tags
    // Puts whose confirmation is awaited or not yet collected.
    struct Put {
        std::uint64_t id = 0;  // this connection's own number
        std::uint64_t tag = 0; // the channel's
        std::string queue;
        bool deferred = false;
        bool settled = false;
        MQLONG reason = MQRC_NONE;
    };
    std::vector<Put> m_puts;
    std::uint64_t m_putIds = 0;
    std::vector<std::string> m_returnedTo; // queues a message came back from
    std::vector<std::uint64_t> m_held;     // deliveries taken under syncpoint
    std::vector<std::uint64_t> m_aside;    // held ones that no commit takes
    bool m_unitLost = false;               // held ones went back with a closed channel
    std::string m_serverName;
    // What the last get of each queue said was left on it.
    struct ReadyCount {
        long ready = 0;
        bool counted = false; // a depth was answered with it already
        bool opened = false;  // an open went by it already
    };
    std::unordered_map<std::string, ReadyCount> m_ready;
    std::uint64_t m_roundTrips = 0;
    // The get sent ahead, and what it brought.
    struct Ahead {
        std::string queue;
        bool asked = false; // sent, its answer not read yet
        GetAnswer answer;   // once read: a message kept here, or none
        bool outstanding() const { return asked || answer.got; }
    };
    Ahead m_ahead;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> m_seenQueues;
};

} // namespace kv::mq
