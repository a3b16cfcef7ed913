#pragma once
// What every fuzz target shares: a drive tree of its own in a temporary
// folder, made once per process, with no queue manager to reach (a target
// must never wait on the network), and a way to put the input into a file
// where the code under test reads it.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::fuzz {

// Sets up the process's scratch drive tree (idempotent).
void Prepare();
// Writes the bytes as they are to a suite path, making its folder.
void WriteInput(const std::string& suitePath, const uint8_t* data, std::size_t size);

} // namespace kv::fuzz
