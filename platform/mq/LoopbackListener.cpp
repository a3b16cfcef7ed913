/*
 * Decides whether a connection to a loopback broker may be kept by finding, in the kernel's TCP
 * tables, the listening sockets that would receive a connection to the peer's address and port,
 * and checking who owns them. Both entry points turn the target into an Endpoint, with IPv4
 * addresses held in their IPv4-mapped IPv6 form so that one comparison serves both families.
 * Search reads /proc/net/tcp and then /proc/net/tcp6 into one list, ranks each entry with Takes
 * and collects the owners of the best-ranked entries. Judge turns that outcome into an MqResult,
 * failing with MQRC_SECURITY_ERROR unless every owner passes Acceptable.
 */
#include "platform/mq/LoopbackListener.h"

#include "platform/mq/BrokerSettings.h"
#include "platform/process/DesktopSession.h"
#include "platform/process/ProgramFile.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace kv::mq {

namespace {

// Every address in its IPv6 form: an IPv4 one as IPv4-mapped.
using Address = std::array<unsigned char, 16>;

constexpr Address kAnyV6{};
constexpr Address kAnyV4{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};

// Only the first 12 bytes are compared, so every IPv4-mapped address counts whatever its last four
// bytes, while a native IPv6 address such as ::1 does not.
bool IsV4(const Address& a) {
    return std::equal(a.begin(), a.begin() + 12, kAnyV4.begin());
}

struct Endpoint {
    Address address{};
    std::uint16_t port = 0;
};

bool EndpointOf(const sockaddr_storage& s, Endpoint& out) {
    if (s.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(s);
        out.address = kAnyV4;
        std::memcpy(out.address.data() + 12, &v4.sin_addr, 4);
        out.port = ntohs(v4.sin_port);
        return true;
    }
    if (s.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(s);
        std::memcpy(out.address.data(), &v6.sin6_addr, 16);
        out.port = ntohs(v6.sin6_port);
        return true;
    }
    return false;
}

std::string Text(const Address& a) {
    char text[INET6_ADDRSTRLEN] = {};
    if (IsV4(a))
        inet_ntop(AF_INET, a.data() + 12, text, sizeof text);
    else
        inet_ntop(AF_INET6, a.data(), text, sizeof text);
    return text;
}

// One listening entry of the kernel's table.
struct Listener {
    Address address{};
    std::uint16_t port = 0;
    // Needed because only an IPv6 socket bound to "::" may also take IPv4 connections (see Takes).
    bool fromV6Table = false;
    uid_t owner = 0;
};

// "0100007F:05DD": the address as the kernel keeps it, 32 bits at a time
// in the machine's byte order, and the port.
bool ParseEndpoint(const std::string& field, bool v6, Address& address, std::uint16_t& port) {
    // The address part must be exactly 8 hex digits for IPv4 or 32 for IPv6 before the colon; any
    // other length rejects the entry.
    const auto colon = field.find(':');
    const std::size_t digits = v6 ? 32 : 8;
    if (colon != digits)
        return false;
    Address raw{};
    // Each group of 8 hex digits is parsed as one 32-bit number and copied in this machine's byte
    // order, which restores the kernel's bytes: on a little-endian machine 0100007F is stored as
    // 7F 00 00 01, i.e. 127.0.0.1.
    for (std::size_t word = 0; word < digits / 8; ++word) {
        char* end = nullptr;
        const std::string hex = field.substr(word * 8, 8);
        const std::uint32_t value = static_cast<std::uint32_t>(std::strtoul(hex.c_str(), &end, 16));
        // strtoul must consume all 8 characters, so a short or non-hex group fails the whole
        // entry.
        if (end != hex.c_str() + 8)
            return false;
        std::memcpy(raw.data() + word * 4, &value, 4);
    }
    if (v6) {
        address = raw;
    } else {
        address = kAnyV4;
        std::memcpy(address.data() + 12, raw.data(), 4);
    }
    char* end = nullptr;
    // The port is hex after the colon: at least one digit, nothing after it, and at most 16 bits,
    // so "05DD" gives 1501.
    const unsigned long number = std::strtoul(field.c_str() + colon + 1, &end, 16);
    port = static_cast<std::uint16_t>(number);
    return end != field.c_str() + colon + 1 && *end == '\0' && number <= 0xffff;
}

// The listening entries of one table; false when it cannot be read.
bool ReadTable(const char* path, bool v6, std::vector<Listener>& out) {
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    // The first line holds column titles, not a socket.
    std::getline(in, line); // the heading
    constexpr const char* kListen = "0A";
    while (std::getline(in, line)) {
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned long owner = 0;
        // Lines with fewer than eight leading fields or a non-numeric uid are skipped rather than
        // failing the read.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >>
              owner))
            continue;
        Listener l;
        // Only listening entries with a well-formed local endpoint are candidates; established
        // connections on the same port are ignored.
        if (state != kListen || !ParseEndpoint(local, v6, l.address, l.port))
            continue;
        l.fromV6Table = v6;
        l.owner = static_cast<uid_t>(owner);
        out.push_back(l);
    }
    // A table read to its end gives true even with no listening entries; only a stream error gives
    // false.
    return !in.bad();
}

// Would a socket listening on `l` take a connection to `to`, and how
// closely: 2 bound to that address, 1 bound to every address, 0 not.
int Takes(const Listener& l, const Endpoint& to) {
    if (l.port != to.port)
        return 0;
    if (l.address == to.address)
        return 2;
    // An IPv4 target is taken by the IPv4 wildcard or by a "::" socket from the tcp6 table; an
    // IPv6 target only by the latter.
    if (IsV4(to.address))
        return l.address == kAnyV4 || (l.fromV6Table && l.address == kAnyV6) ? 1 : 0;
    return l.fromV6Table && l.address == kAnyV6 ? 1 : 0;
}

enum class ListenerSearch { Found, NotFound, Unreadable };

// The owners of the listening sockets that would take a connection to `to`.
ListenerSearch Search(const Endpoint& to, std::vector<uid_t>& owners, std::string& unreadable) {
    std::vector<Listener> table;
    // A machine without IPv6 has no tcp6 table; one without the IPv4 table
    // cannot be told about.
    if (!ReadTable("/proc/net/tcp", false, table)) {
        unreadable = std::string("/proc/net/tcp: ") + std::strerror(errno);
        return ListenerSearch::Unreadable;
    }
    if (!ReadTable("/proc/net/tcp6", true, table) && !IsV4(to.address)) {
        unreadable = std::string("/proc/net/tcp6: ") + std::strerror(errno);
        return ListenerSearch::Unreadable;
    }
    int best = 0;
    for (const Listener& l : table)
        best = std::max(best, Takes(l, to));
    owners.clear();
    for (const Listener& l : table)
        if (best > 0 && Takes(l, to) == best)
            owners.push_back(l.owner);
    // NotFound when no entry scored above 0.
    return owners.empty() ? ListenerSearch::NotFound : ListenerSearch::Found;
}

// An empty account names nobody. An all-digit account is a uid and must convert without errno and
// survive narrowing to uid_t, so a number too large fails rather than wrapping; other text is
// looked up by name.
bool AccountId(const std::string& account, uid_t& id) {
    if (account.empty())
        return false;
    if (std::all_of(account.begin(), account.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        errno = 0;
        const unsigned long number = std::strtoul(account.c_str(), nullptr, 10);
        id = static_cast<uid_t>(number);
        return errno == 0 && number == id;
    }
    passwd entry{};
    passwd* found = nullptr;
    // A non-zero return, such as for a record too large for this buffer, counts as not found.
    std::vector<char> buffer(16384);
    if (::getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr)
        return false;
    id = found->pw_uid;
    return true;
}

bool Acceptable(uid_t owner, const std::string& localAccount) {
    // Root and the process's effective uid are accepted first, then the installing account when
    // InstallingAccount reports one, then the configured local account.
    if (owner == 0 || owner == ::geteuid())
        return true;
    if (uid_t suite; kv::process::InstallingAccount(suite) && owner == suite)
        return true;
    uid_t local;
    return AccountId(localAccount, local) && owner == local;
}

std::string Who(uid_t owner) {
    const std::string uid = "uid " + std::to_string(owner);
    // Without an account name the text carries only the uid.
    if (const auto account = kv::process::LookUpAccount(owner))
        return "account [" + account->name + "] (" + uid + ")";
    return "account [" + uid + "]";
}

std::string Port(const Endpoint& to) {
    return "Broker port [" + std::to_string(to.port) + "] on [" + Text(to.address) + "]";
}

constexpr const char* kDropped = ": dropped before anything was sent";

// What the listeners found for `to` make of the connection.
MqResult Judge(const Endpoint& to, ListenerSearch search, const std::vector<uid_t>& owners,
               const std::string& unreadable, const std::string& localAccount) {
    // When the owner cannot be established, either because a table is unreadable or nothing
    // listens, the connection is refused with MQRC_SECURITY_ERROR.
    switch (search) {
    case ListenerSearch::Unreadable:
        return MqResult::failed(MQRC_SECURITY_ERROR, Port(to) +
                                                         ": cannot tell who listens there (" +
                                                         unreadable + ")" + kDropped);
    case ListenerSearch::NotFound:
        return MqResult::failed(MQRC_SECURITY_ERROR,
                                Port(to) + ": no listening socket in the kernel's table" +
                                    kDropped);
    case ListenerSearch::Found:
        break;
    }
    // Every owner must pass; the first unacceptable one fails the check and is named in the text.
    for (uid_t owner : owners)
        if (!Acceptable(owner, localAccount))
            return MqResult::failed(MQRC_SECURITY_ERROR,
                                    Port(to) + " belongs to " + Who(owner) +
                                        ", not to root, the suite's account or "
                                        "BrokerLocalAccount" +
                                        kDropped);
    return MqResult::success();
}

struct AddressListDeleter {
    // Lets unique_ptr release the getaddrinfo list on every return path.
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

} // namespace

MqResult CheckLoopbackListener(int socket, const std::string& localAccount) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    Endpoint to;
    // A failing getpeername or an unsupported family fails the check with the errno text.
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        !EndpointOf(peer, to))
        return MqResult::failed(MQRC_SECURITY_ERROR,
                                std::string("cannot tell the broker's address: ") +
                                    std::strerror(errno) + kDropped);
    std::vector<uid_t> owners;
    std::string unreadable;
    const ListenerSearch search = Search(to, owners, unreadable);
    return Judge(to, search, owners, unreadable, localAccount);
}

MqResult CheckLoopbackListener(const std::string& host, std::uint16_t port,
                               const std::string& localAccount) {
    // As the connect resolves the host.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // A host that does not resolve is passed, leaving the connect to report the failure.
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0)
        return MqResult::success(); // the connect says so
    const std::unique_ptr<addrinfo, AddressListDeleter> list(found);
    for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
        sockaddr_storage address{};
        // The copy is bounded by sockaddr_storage's size.
        std::memcpy(&address, a->ai_addr, std::min<std::size_t>(a->ai_addrlen, sizeof address));
        Endpoint to;
        if (!EndpointOf(address, to))
            continue;
        // Addresses go in resolution order: one off loopback refuses the whole host at once, one
        // with no listener moves on, and the first with a listener or an unreadable table decides.
        if (!IsLoopbackAddress(address))
            return MqResult::failed(MQRC_HOST_NOT_AVAILABLE,
                                    "'" + host +
                                        "' led to an address off this machine: "
                                        "nothing was sent");
        std::vector<uid_t> owners;
        std::string unreadable;
        if (const ListenerSearch search = Search(to, owners, unreadable);
            search != ListenerSearch::NotFound)
            return Judge(to, search, owners, unreadable, localAccount);
    }
    // Reached when no address had a listener, or none was IPv4 or IPv6; the connect itself will
    // then fail.
    return MqResult::success();
}

} // namespace kv::mq
