#include "tray/SessionEnd.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// One pipe for the process's life: the handler may run on any thread at
// any moment, also while an object goes, so the descriptor it writes to is
// never closed (and so never reused for another file). Nobody reads it
// once the object has gone; a full pipe refuses the byte, which is then
// simply not written.
int g_pipe[2] = {-1, -1};

extern "C" void OnSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

bool CatchSignals() {
    if (g_pipe[0] >= 0)
        return true;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
    return true;
}

} // namespace

CSessionEnd::CSessionEnd(std::function<void()> onEnd) : m_onEnd(std::move(onEnd)) {
    if (!CatchSignals())
        return;
    // Signals that came before this object (or after the one before it)
    // are not this one's to act on.
    char bytes[64];
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { Drain(); });
}

CSessionEnd::~CSessionEnd() = default;

void CSessionEnd::Drain() {
    char bytes[16];
    bool came = false;
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0)
        came = true;
    if (came && m_onEnd)
        m_onEnd();
}
