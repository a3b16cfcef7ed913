// kvqueue: defines, deletes and lists queues on the broker, puts a file or a
// text as one message, gets or browses one message into a file, and shows a
// queue's depth. It connects as the suite does: through MQSERVER, or the
// --server option in the same "channel/TCP/host(port)" form, with the
// suite's broker settings; to a broker on loopback without an account in
// them, with the account of the project's broker (ProjectBroker.h).

#include "platform/mq/Channel.h"
#include "platform/mq/Message.h"
#include "platform/mq/ProjectBroker.h"
#include "platform/mq/Queue.h"
#include "platform/mq/QueueManager.h"
#include "platform/process/SuiteAccount.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace kv::mq;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitNoMessage = 2;
constexpr int kExitUsage = 64;

void usage() {
    std::cerr
        << "usage: kvqueue [--server channel/TCP/host(port)] COMMAND ...\n"
           "  define QUEUE... [--max-depth N]   create durable queues (existing ones are kept)\n"
           "  delete QUEUE...                   delete queues and their messages\n"
           "  list                              queues and depths (on the broker's host)\n"
           "  depth QUEUE                       print the number of ready messages\n"
           "  put QUEUE (--file PATH | --text TEXT) [--appid ID] [--reply-to QUEUE]\n"
           "      [--expiry-days N]             put one message; --file uses the file's\n"
           "                                    name as application identity by default\n"
           "  get QUEUE [--out PATH] [--wait MS]     take one message\n"
           "  browse QUEUE [--out PATH] [--wait MS]  copy the first message, leave it\n"
           "get and browse write the data to PATH (or standard output) and the\n"
           "application identity to standard error. Without MQSERVER or --server the\n"
           "broker is KAVREN.ADMIN/TCP/127.0.0.1(1505). A broker on loopback without an\n"
           "account in the settings is logged in to with the project's broker's account\n"
           "(KAVREN_BROKER_ACCOUNT_FILE, or \"account\" in its state folder). Exit codes:\n"
           "0 done, 1 failed, 2 no message, 64 usage.\n";
}

int report(const char* what, const MqResult& r) {
    std::cerr << "kvqueue: " << what << " failed: completion " << r.completion << " reason "
              << r.reason << (r.text.empty() ? "" : " (" + r.text + ")") << "\n";
    // Exit code 2 is kept for an empty queue so that scripts can tell "nothing there" from a
    // failure.
    return r.reason == MQRC_NO_MSG_AVAILABLE ? kExitNoMessage : kExitFailed;
}

// Succeeds only if from_chars consumes the whole text; a leading '+' or space is not accepted.
bool number(const std::string& text, long& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

// The have-flags tell an empty value apart from an absent one: `--text ""` is a valid empty
// message, and `--out ""` names an empty path rather than standard output.
struct Args {
    std::vector<std::string> positional;
    std::string file, text, appid, replyTo, out;
    bool haveFile = false, haveText = false, haveAppid = false, haveOut = false;
    long maxDepth = -1, expiryDays = 0, waitMs = 0;
};

// Reads the options after the command; false on anything it does not know.
bool parse(int argc, char** argv, int first, Args& a) {
    // Options and queue names may come in any order after the command. An option given twice keeps
    // its last value.
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value, whatever it looks like, so `--file
        // --text` reads "--text" as the path. It fails only when the option is the last argument.
        const auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--file") {
            if (!value(a.file))
                return false;
            a.haveFile = true;
        } else if (arg == "--text") {
            if (!value(a.text))
                return false;
            a.haveText = true;
        } else if (arg == "--appid") {
            if (!value(a.appid))
                return false;
            a.haveAppid = true;
        } else if (arg == "--reply-to") {
            if (!value(a.replyTo))
                return false;
        } else if (arg == "--out") {
            if (!value(a.out))
                return false;
            a.haveOut = true;
        } else if (arg == "--max-depth") {
            // The numbers must be whole, with nothing after them: "12x" and " 5" fail in number().
            // A "-5" parses but is refused here by the sign check.
            if (!value(v) || !number(v, a.maxDepth) || a.maxDepth < 0)
                return false;
        } else if (arg == "--expiry-days") {
            // The cap keeps the later product in range: 2000 days × 864000 = 1,728,000,000, which
            // is below 2^31.
            if (!value(v) || !number(v, a.expiryDays) || a.expiryDays < 0 || a.expiryDays > 2000)
                return false;
        } else if (arg == "--wait") {
            if (!value(v) || !number(v, a.waitMs) || a.waitMs < 0)
                return false;
        } else if (arg.starts_with("--")) {
            return false;
        } else {
            a.positional.push_back(arg);
        }
    }
    return true;
}

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    // "dir/a.txt" gives "a.txt", and a path without a slash is returned as it is.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool readFile(const std::string& path, std::vector<char>& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Only a read error (badbit) counts as failure; reaching the end of the file does not.
    return !in.bad();
}

bool writeOut(const Args& a, const CMessage& m) {
    // Without --out the data goes to standard output, flushed so that a write error shows in the
    // stream's state.
    if (!a.haveOut) {
        std::cout.write(m.data(), static_cast<std::streamsize>(m.dataLength()));
        std::cout.flush();
        return static_cast<bool>(std::cout);
    }
    // Truncates so that an existing longer file keeps no tail from before. The stream is closed
    // before it is tested, so an error while closing is counted too.
    std::ofstream out(a.out, std::ios::binary | std::ios::trunc);
    out.write(m.data(), static_cast<std::streamsize>(m.dataLength()));
    out.close();
    return static_cast<bool>(out);
}

std::string env(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    // An empty variable counts as unset and gives the fallback.
    return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

// The control tool runs what it finds in its home, the broker's folder
// ($HOME/.erlang), and trusts its cookie: the folder must be the caller's
// and writable by nobody else, and every folder above it root's or the
// caller's and not open to every account to change (unless sticky). Gives
// the folder with links resolved, or why it is refused.
bool checkBrokerFolder(const std::string& folder, std::string& real, std::string& why) {
    // Resolving links first means every check below applies to the folder the path really leads
    // to.
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (resolved == nullptr) {
        why = std::strerror(errno);
        return false;
    }
    real = resolved;
    std::free(resolved);
    const uid_t me = ::geteuid();
    struct stat info {};
    if (::stat(real.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        why = "not a folder";
        return false;
    }
    if (info.st_uid != me) {
        why = "it belongs to another account (uid " + std::to_string(info.st_uid) + ")";
        return false;
    }
    // Any group or other write bit refuses the folder, even when its owner is the caller.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = "other accounts can write to it";
        return false;
    }
    // Walks up one parent at a time: "/home/u/.erlang" checks "/home/u", then "/home", then "/". A
    // parent writable by everyone passes only with the sticky bit, as a 1777 /tmp does.
    for (std::string above = real; above != "/";) {
        const auto slash = above.rfind('/');
        // A slash at position 0 means the parent is the root itself, for example "/home" goes to
        // "/".
        above = slash == 0 ? "/" : above.substr(0, slash);
        if (::stat(above.c_str(), &info) != 0 || (info.st_uid != 0 && info.st_uid != me) ||
            ((info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) == 0)) {
            why = above + ", above it, can be changed by other accounts";
            return false;
        }
    }
    return true;
}

// Listing needs the broker's own control tool, since AMQP cannot enumerate
// queues; it runs on the broker's host with the node settings of
// scripts/broker-env.sh (KAVREN_BROKER_DIR, KAVREN_BROKER_NODE, ...).
int listQueues() {
    const std::string folder = ProjectBrokerFolder();
    std::string home, why;
    if (!checkBrokerFolder(folder, home, why)) {
        std::cerr << "kvqueue: refusing the broker folder " << folder << ": " << why << "\n";
        return kExitFailed;
    }
    const std::string bin = env("KAVREN_BROKER_BIN", "/usr/lib/rabbitmq/bin") + "/rabbitmqctl";
    const std::string node = env("KAVREN_BROKER_NODE", "kavren-broker@localhost");
    const std::string vhost = env("KAVREN_MQ_VHOST", "/");
    // The child gets only these variables, not the caller's environment. HOME is the checked,
    // resolved folder, so the control tool reads its cookie from there.
    std::vector<std::string> vars = {
        "HOME=" + home,
        "ERL_EPMD_PORT=" + env("KAVREN_BROKER_EPMD_PORT", "1512"),
        "ERL_EPMD_ADDRESS=127.0.0.1",
        "RABBITMQ_CTL_ERL_ARGS=-kernel inet_dist_use_interface {127,0,0,1}",
        "PATH=" + env("PATH", "/usr/bin:/bin"),
        "LANG=C.UTF-8",
    };
    // With -q and no headers, each output line is a queue name and its ready count. That output
    // goes straight to kvqueue's own standard output, since no file actions are given.
    std::vector<std::string> args = {bin,           "-q",
                                     "-n",          node,
                                     "list_queues", "-p",
                                     vhost,         "--no-table-headers",
                                     "name",        "messages_ready"};
    std::vector<char*> argv, envp;
    for (auto& s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : vars)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
    if (const int rc = posix_spawn(&pid, bin.c_str(), nullptr, nullptr, argv.data(), envp.data());
        rc != 0) {
        std::cerr << "kvqueue: cannot run " << bin << ": " << std::strerror(rc) << "\n";
        return kExitFailed;
    }
    int status = 0;
    // Waits again when a signal interrupts waitpid, so the child's status is always collected.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal fails just as a non-zero exit does.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "kvqueue: listing the queues of " << node << " failed\n";
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    // The broker settings are in the suite's account's store, and a file
    // the tool writes or reads is named by its caller: root runs it as the
    // account.
    kv::process::EnterAsSuiteAccount();
    int first = 1;
    CChannel channel;
    bool haveChannel = false;
    // --server is recognised only as the first argument, and argc > 2 guarantees it has a value.
    // Anywhere else it is an unknown option.
    if (argc > 2 && std::string(argv[1]) == "--server") {
        if (MqResult r = CChannel::parse(argv[2], channel); !r.ok())
            return report("--server", r);
        haveChannel = true;
        first = 3;
    }
    if (first >= argc) {
        usage();
        return kExitUsage;
    }
    const std::string command = argv[first];
    Args a;
    if (command == "--help" || command == "-h") {
        usage();
        return kExitOk;
    }
    if (!parse(argc, argv, first + 1, a)) {
        usage();
        return kExitUsage;
    }
    // list takes no queue names; any given is a usage error.
    if (command == "list")
        return a.positional.empty() ? listQueues() : (usage(), kExitUsage);

    const bool many = command == "define" || command == "delete";
    const bool one =
        command == "depth" || command == "put" || command == "get" || command == "browse";
    // put needs exactly one of --file and --text: haveFile == haveText catches both given and
    // neither given. depth, put, get and browse take exactly one queue; define and delete take one
    // or more.
    if ((!many && !one) || a.positional.empty() || (one && a.positional.size() != 1) ||
        (command == "put" && a.haveFile == a.haveText)) {
        usage();
        return kExitUsage;
    }

    CQueueManager manager;
    // With neither --server nor a non-empty MQSERVER, the default channel is used. The comma keeps
    // the parse and the flag in one statement.
    if (!haveChannel && (std::getenv("MQSERVER") == nullptr || *std::getenv("MQSERVER") == 0))
        CChannel::parse("KAVREN.ADMIN/TCP/127.0.0.1(1505)", channel), haveChannel = true;
    if (haveChannel)
        manager.setChannelReference(channel);
    // The project's broker has no guest account: without one in the
    // settings, the tool uses the account its first start made.
    CChannel target = channel;
    std::string host;
    std::uint16_t port = 0;
    if ((haveChannel || CChannel::fromEnvironment(target).ok()) && target.endpoint(host, port).ok())
        UseProjectBrokerAccount(host);
    // Nothing is sent before this point, so a usage error never touches the broker.
    if (MqResult r = manager.connect(); !r.ok())
        return report("connect", r);

    if (command == "define" || command == "delete") {
        // Every queue named is tried even after a failure, and the exit code is that of the last
        // failure.
        int rc = kExitOk;
        for (const auto& q : a.positional) {
            const MqResult r =
                command == "define" ? manager.defineQueue(q, a.maxDepth) : manager.deleteQueue(q);
            if (!r.ok())
                rc = report((command + " " + q).c_str(), r);
        }
        return rc;
    }

    // The queue is not opened here: currentDepth, put and get open it on first use.
    CQueue queue(a.positional.front());
    queue.setConnectionReference(manager);
    if (command == "depth") {
        long depth = 0;
        if (MqResult r = queue.currentDepth(depth); !r.ok())
            return report("depth", r);
        std::cout << depth << "\n";
        return kExitOk;
    }
    if (command == "put") {
        CMessage m;
        if (a.haveFile) {
            std::vector<char> data;
            if (!readFile(a.file, data)) {
                std::cerr << "kvqueue: cannot read " << a.file << "\n";
                return kExitFailed;
            }
            m.setData(std::move(data));
            // A file's base name is the default application identity; an explicit --appid, even an
            // empty one, overrides it.
            m.setApplicationIdData(a.haveAppid ? a.appid : baseName(a.file));
        } else {
            m.setData(a.text.data(), a.text.size());
            m.setApplicationIdData(a.appid);
        }
        // The warning covers only an identity given with --appid.
        if (a.haveAppid && a.appid.size() > MQ_APPL_IDENTITY_DATA_LENGTH)
            std::cerr << "kvqueue: application identity cut to " << MQ_APPL_IDENTITY_DATA_LENGTH
                      << " characters\n";
        m.setReplyToQueueName(a.replyTo);
        if (a.expiryDays > 0)
            m.setExpiry(static_cast<MQLONG>(a.expiryDays * 864000));
        // Each put gets a fresh message identifier, so repeated puts of the same file are distinct
        // messages.
        if (MqResult r = queue.put(m, CPutMessageOptions{MQPMO_NEW_MSG_ID, {}}); !r.ok())
            return report("put", r);
        return kExitOk;
    }
    CGetMessageOptions options;
    // Browse leaves the message on the queue. Without --wait, or with --wait 0, an empty queue
    // fails at once with exit code 2.
    options.options = MQGMO_FAIL_IF_QUIESCING | MQGMO_COMPLETE_MSG |
                      (command == "browse" ? MQGMO_BROWSE_FIRST : 0) |
                      (a.waitMs > 0 ? MQGMO_WAIT : 0);
    options.waitInterval = static_cast<MQLONG>(a.waitMs);
    CMessage m;
    if (MqResult r = queue.get(m, options); !r.ok())
        return report(command.c_str(), r);
    // Only the data goes to standard output; the identity goes to standard error, so a piped
    // output holds the message bytes alone.
    if (!writeOut(a, m)) {
        std::cerr << "kvqueue: cannot write the message"
                  << (a.haveOut ? " to " + a.out : std::string()) << "\n";
        return kExitFailed;
    }
    std::cerr << "appid: " << m.applicationIdData() << "\n";
    return kExitOk;
}
