#pragma once
// Runs a piece of a test in a child process that may take only so much
// more memory than the test had when it began: a fault that makes a
// program eat memory fails the test instead of the machine. Watched from
// outside (the child's resident size), as an address-space limit does not
// work under the address sanitizer.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace kv::test {

struct LimitedRun {
    bool passed = false; // ended by itself, and `body` answered true
    std::string why;     // otherwise: what happened
};

// `body` runs in a forked child; it is killed when its resident size grows
// by more than `extraBytes`, or when it has not ended after `patience`
// (a loop that never ends without taking memory).
LimitedRun RunWithMemoryLimit(const std::function<bool()>& body, std::size_t extraBytes,
                              std::chrono::seconds patience = std::chrono::seconds(120));

} // namespace kv::test
