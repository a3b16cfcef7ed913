#pragma once
// Which keys an OpenPGP message is encrypted to, read from the public-key
// encrypted session key packets at its head, without decrypting anything.
// The layer uses it to unlock the right secret key before a decryption.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kv::pgp {

// The key ids of the message's recipients (16 upper-case hex digits each,
// sixteen zeros for a hidden recipient), in the order the message lists
// them. The message may be armoured or binary; only its head is read. Empty
// when the file cannot be read or does not start with session key packets:
// a guess that comes out empty or wrong costs time, never a result.
std::vector<std::string> RecipientKeyIds(const std::filesystem::path& message);

// The same for a message's first bytes held in memory.
std::vector<std::string> RecipientKeyIds(std::string_view head);

} // namespace kv::pgp
