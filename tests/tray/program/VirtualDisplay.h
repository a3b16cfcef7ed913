#pragma once
// A virtual X server (Xvfb) for a test of a program's windows. The server
// picks a free display number itself (-displayfd), so tests that run at
// once never meet on one display.

#include <string>
#include <sys/types.h>

namespace kv::test {

class VirtualDisplay {
public:
    // Starts the server with one screen of the given geometry
    // ("<width>x<height>x<depth>") and waits until it takes clients.
    explicit VirtualDisplay(const std::string& screen);
    // Ends the server.
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":<number>", empty when the server did not start.
    const std::string& name() const { return m_name; }

private:
    pid_t m_pid = -1;
    std::string m_name;
};

} // namespace kv::test
