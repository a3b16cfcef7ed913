#pragma once
// What the laboratory reads back from a site: one short line for each kind
// of message the client sends (its signed XML messages, HL7 MSA replies,
// plain PIT acknowledgements, configuration reports, its public key, and
// the practice system's uploaded files).

#include <string>

namespace kv::test {

// One line that says what the message is, for people and for tests, e.g.
// "LoginRequest site=Dnv1", "MSA|AA|C1-1 from Dnv1", "PIT ack Dnv1|1234",
// "PGP public key (1234 bytes)".
std::string DescribeReply(const std::string& message);

} // namespace kv::test
