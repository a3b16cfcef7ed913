// Round trips of one message (persistent put, confirmed, then a destructive
// get) through the queue layer and through a bare rabbitmq-c loop doing the
// same broker work, so that the layer's own cost shows as the difference.
// The client's wrapper CMQSupport runs the same round trip with its own
// extra broker work: a queue open per call and a depth query per get.
//
//   bench/run_mq.sh    (or: scripts/broker-start.sh, then
//                       MQSERVER='B/TCP/127.0.0.1(1505)' build/bench/mq_bench)

#include "common/Logger.h"
#include "common/MQSupport.h"
#include "platform/fs/Files.h"
#include "platform/mq/BrokerSettings.h"
#include "platform/mq/Channel.h"
#include "platform/mq/Queue.h"
#include "platform/mq/QueueManager.h"

#include <amqp.h>
#include <amqp_framing.h>
#include <amqp_tcp_socket.h>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace kv::mq;

namespace {

std::string server() {
    const char* s = std::getenv("MQSERVER");
    return s != nullptr && *s != '\0' ? s : "KAVREN.BENCH/TCP/127.0.0.1(1505)";
}

std::string queueName(const char* what) {
    return std::string("kvbench.") + what + "." + std::to_string(getpid());
}

// The wrapper's program log lives in a drive tree; without one given, a
// scratch tree keeps the bench away from the machine's installation.
void EnsureDriveTree() {
    if (std::getenv("KAVREN_DRIVES") != nullptr)
        return;
    static char scratch[] = "/tmp/kvbench.XXXXXX";
    if (mkdtemp(scratch) == nullptr)
        return;
    const std::string base = scratch;
    for (const char* folder : {"drives", "run", "state"})
        std::filesystem::create_directories(base + "/" + folder);
    setenv("KAVREN_DRIVES", (base + "/drives").c_str(), 1);
    setenv("KAVREN_RUNTIME", (base + "/run").c_str(), 1);
    setenv("KAVREN_STATE", (base + "/state").c_str(), 1);
}

// String2Queue and FetchFromQueue of CMQSupport. Argument 1 is the message
// size; argument 2 is 1 for the program log open at every level (as the
// client starts), 0 for no log.
void MQSupportRoundTrip(benchmark::State& state) {
    setenv("MQSERVER", server().c_str(), 0);
    EnsureDriveTree();
    CQueueManager admin;
    if (!admin.connect().ok()) {
        state.SkipWithError("no broker at MQSERVER");
        return;
    }
    const std::string name = queueName("wrapper");
    admin.defineQueue(name);
    CLogger* log = CLogger::GetInstance();
    if (state.range(1) != 0) {
        kv::fs::CreateDirectories("c:\\xav\\log");
        log->setLogFolder("c:\\xav\\log");
        log->setPrefix("Bench.");
        log->Open();
        log->setLoggingFlags(0xFF);
    }
    const std::string text(static_cast<std::size_t>(state.range(0)), 'x');
    {
        CMQSupport mq;
        for (auto _ : state) {
            unsigned char* buffer = nullptr;
            uint32_t length = 0;
            if (!mq.String2Queue(name, text) || !mq.FetchFromQueue(name, &buffer, &length) ||
                length != text.size()) {
                std::free(buffer);
                state.SkipWithError("round trip failed");
                break;
            }
            benchmark::DoNotOptimize(buffer);
            std::free(buffer);
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    if (state.range(1) != 0) {
        log->setLoggingFlags(0);
        log->Close();
    }
    admin.deleteQueue(name);
}

void LayerRoundTrip(benchmark::State& state) {
    setenv("MQSERVER", server().c_str(), 0);
    CQueueManager qm;
    if (!qm.connect().ok()) {
        state.SkipWithError("no broker at MQSERVER");
        return;
    }
    const std::string name = queueName("layer");
    qm.defineQueue(name);
    CQueue q(name);
    q.setConnectionReference(qm);
    const std::vector<char> data(static_cast<std::size_t>(state.range(0)), 'x');
    CMessage out, in;
    for (auto _ : state) {
        out.setData(data.data(), data.size());
        if (!q.put(out, {MQPMO_NEW_MSG_ID, {}}).ok() ||
            !q.get(in, {MQGMO_WAIT | MQGMO_COMPLETE_MSG, 1000}).ok()) {
            state.SkipWithError("round trip failed");
            break;
        }
        benchmark::DoNotOptimize(in.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    qm.deleteQueue(name);
}

// The same broker work with rabbitmq-c alone: persistent mandatory publish
// on a confirming channel, wait for the ack, basic.get, ack.
void BareRoundTrip(benchmark::State& state) {
    CChannel channel;
    std::string host;
    std::uint16_t port = 0;
    if (!CChannel::parse(server(), channel).ok() || !channel.endpoint(host, port).ok()) {
        state.SkipWithError("bad MQSERVER");
        return;
    }
    // The suite's account for the broker (the project's has no guest).
    const BrokerSettings account = ReadBrokerSettings();
    const std::string user = account.user.empty() ? "guest" : account.user;
    const std::string password = account.password.empty() ? "guest" : account.password;
    amqp_connection_state_t conn = amqp_new_connection();
    amqp_socket_t* socket = amqp_tcp_socket_new(conn);
    if (amqp_socket_open(socket, host.c_str(), port) != AMQP_STATUS_OK ||
        amqp_login(conn, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, user.c_str(), password.c_str())
                .reply_type != AMQP_RESPONSE_NORMAL) {
        state.SkipWithError("no broker at MQSERVER");
        amqp_destroy_connection(conn);
        return;
    }
    amqp_channel_open(conn, 1);
    amqp_confirm_select(conn, 1);
    const std::string name = queueName("bare");
    const amqp_bytes_t queue{name.size(), const_cast<char*>(name.data())};
    amqp_queue_declare(conn, 1, queue, 0, 1, 0, 0, amqp_empty_table);
    const std::vector<char> data(static_cast<std::size_t>(state.range(0)), 'x');
    const amqp_bytes_t body{data.size(), const_cast<char*>(data.data())};
    amqp_basic_properties_t props{};
    props._flags = AMQP_BASIC_DELIVERY_MODE_FLAG;
    props.delivery_mode = 2;
    for (auto _ : state) {
        amqp_maybe_release_buffers(conn);
        amqp_basic_publish(conn, 1, amqp_empty_bytes, queue, 1, 0, &props, body);
        amqp_frame_t frame;
        do {
            if (amqp_simple_wait_frame(conn, &frame) != AMQP_STATUS_OK) {
                state.SkipWithError("connection lost");
                break;
            }
        } while (frame.frame_type != AMQP_FRAME_METHOD ||
                 frame.payload.method.id != AMQP_BASIC_ACK_METHOD);
        const amqp_rpc_reply_t got = amqp_basic_get(conn, 1, queue, 0);
        if (got.reply_type != AMQP_RESPONSE_NORMAL || got.reply.id != AMQP_BASIC_GET_OK_METHOD) {
            state.SkipWithError("get failed");
            break;
        }
        const std::uint64_t tag =
            static_cast<amqp_basic_get_ok_t*>(got.reply.decoded)->delivery_tag;
        amqp_message_t message;
        amqp_read_message(conn, 1, &message, 0);
        benchmark::DoNotOptimize(message.body.bytes);
        amqp_destroy_message(&message);
        amqp_basic_ack(conn, 1, tag, 0);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    amqp_queue_delete(conn, 1, queue, 0, 0);
    amqp_channel_close(conn, 1, AMQP_REPLY_SUCCESS);
    amqp_connection_close(conn, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(conn);
}

BENCHMARK(LayerRoundTrip)->Arg(100)->Arg(64 << 10)->Arg(5 << 20)->UseRealTime();
BENCHMARK(BareRoundTrip)->Arg(100)->Arg(64 << 10)->Arg(5 << 20)->UseRealTime();

// The wrapper's goal: 1,000 round trips of 1 KiB within 3x of the bare loop.
BENCHMARK(BareRoundTrip)->Name("Goal/BareRoundTrip")->Arg(1024)->Iterations(1000)->UseRealTime();
BENCHMARK(LayerRoundTrip)->Name("Goal/LayerRoundTrip")->Arg(1024)->Iterations(1000)->UseRealTime();
BENCHMARK(MQSupportRoundTrip)
    ->Name("Goal/MQSupportRoundTrip")
    ->Args({1024, 0})
    ->Args({1024, 1})
    ->Iterations(1000)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
