#include "platform/pgp/Recipients.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>

namespace kv::pgp {

namespace {

// Session key packets are a few hundred bytes each (a 4096-bit RSA one is
// about 520); this leaves room for many recipients, in armour too.
constexpr std::size_t kHeadBytes = 64 * 1024;

constexpr std::string_view kArmourBegin = "-----BEGIN PGP MESSAGE";

// OpenPGP packet tags that may come before the encrypted data.
constexpr int kPublicKeySessionKey = 1;
constexpr int kSymmetricSessionKey = 3;
constexpr int kMarker = 10;

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

std::string_view TrimmedLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return line;
}

// The binary packets of an armoured message, as far as the text goes.
std::string Dearmour(std::string_view text, std::size_t begin) {
    std::string binary;
    std::size_t at = text.find('\n', begin);
    bool inHeaders = true;
    std::uint32_t bits = 0;
    int count = 0;
    while (at != std::string_view::npos && at + 1 < text.size()) {
        std::size_t next = text.find('\n', at + 1);
        std::string_view line = TrimmedLine(text.substr(
            at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1));
        at = next;
        // Armour headers ("Version: ...") end with an empty line; base64
        // never holds a colon, so data without that line is seen too.
        if (inHeaders && (line.empty() || line.find(':') != std::string_view::npos))
            continue;
        inHeaders = false;
        if (line.empty() || line.front() == '=' || line.starts_with("-----"))
            break;
        for (char c : line) {
            if (c == '=')
                return binary;
            int value = Base64Value(c);
            if (value < 0)
                continue;
            bits = (bits << 6) | static_cast<std::uint32_t>(value);
            if (++count == 4) {
                binary += static_cast<char>((bits >> 16) & 0xFF);
                binary += static_cast<char>((bits >> 8) & 0xFF);
                binary += static_cast<char>(bits & 0xFF);
                bits = 0;
                count = 0;
            }
        }
    }
    return binary;
}

struct Packet {
    int tag = 0;
    std::size_t bodyStart = 0;
    std::size_t bodyLength = 0;
};

// The packet header at `at`; nothing when it is not a packet or its length
// is not known in advance (partial or indeterminate lengths, which session
// key packets never use).
std::optional<Packet> ReadHeader(std::string_view data, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(data[i]); };
    if (at >= data.size() || !(byte(at) & 0x80))
        return std::nullopt;
    Packet packet;
    std::size_t pos = at + 1;
    auto bigEndian = [&](std::size_t bytes) -> std::optional<std::size_t> {
        if (pos + bytes > data.size())
            return std::nullopt;
        std::size_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            value = (value << 8) | byte(pos + i);
        pos += bytes;
        return value;
    };
    std::optional<std::size_t> length;
    if (byte(at) & 0x40) {
        packet.tag = byte(at) & 0x3F;
        if (pos >= data.size())
            return std::nullopt;
        std::uint8_t first = byte(pos);
        if (first < 192) {
            length = first;
            ++pos;
        } else if (first < 224) {
            if (pos + 1 >= data.size())
                return std::nullopt;
            length = ((first - 192u) << 8) + byte(pos + 1) + 192u;
            pos += 2;
        } else if (first == 255) {
            ++pos;
            length = bigEndian(4);
        }
    } else {
        packet.tag = (byte(at) >> 2) & 0x0F;
        static constexpr std::array<std::size_t, 3> lengthBytes{1, 2, 4};
        if ((byte(at) & 0x03) < 3)
            length = bigEndian(lengthBytes[byte(at) & 0x03]);
    }
    if (!length)
        return std::nullopt;
    packet.bodyStart = pos;
    packet.bodyLength = *length;
    return packet;
}

std::string HexId(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (char c : bytes) {
        auto value = static_cast<std::uint8_t>(c);
        hex += kDigits[value >> 4];
        hex += kDigits[value & 0x0F];
    }
    return hex;
}

} // namespace

std::vector<std::string> RecipientKeyIds(std::string_view head) {
    std::string dearmoured;
    std::string_view data = head;
    if (!head.empty() && !(static_cast<std::uint8_t>(head.front()) & 0x80)) {
        std::size_t begin = head.find(kArmourBegin);
        if (begin == std::string_view::npos)
            return {};
        dearmoured = Dearmour(head, begin);
        data = dearmoured;
    }
    std::vector<std::string> ids;
    std::size_t at = 0;
    while (std::optional<Packet> packet = ReadHeader(data, at)) {
        if (packet->tag == kPublicKeySessionKey) {
            // Version 3: one version byte, then the eight bytes of the key id.
            if (packet->bodyLength < 9 || packet->bodyStart + 9 > data.size() ||
                data[packet->bodyStart] != 3)
                break;
            ids.push_back(HexId(data.substr(packet->bodyStart + 1, 8)));
        } else if (packet->tag != kSymmetricSessionKey && packet->tag != kMarker) {
            break;
        }
        at = packet->bodyStart + packet->bodyLength;
    }
    return ids;
}

std::vector<std::string> RecipientKeyIds(const std::filesystem::path& message) {
    std::ifstream file(message, std::ios::binary);
    if (!file)
        return {};
    std::string head(kHeadBytes, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(file.gcount()));
    return RecipientKeyIds(std::string_view(head));
}

} // namespace kv::pgp
