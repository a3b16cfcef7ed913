#include "tray/SessionEnd.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The pipe's write end for the handler, which may do nothing but write.
volatile sig_atomic_t g_write = -1;

extern "C" void OnSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_write, &byte, 1);
    errno = saved;
}

} // namespace

CSessionEnd::CSessionEnd(std::function<void()> onEnd) : m_onEnd(std::move(onEnd)) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_read = ends[0];
    m_write = ends[1];
    g_write = m_write;
    m_notifier = std::make_unique<QSocketNotifier>(m_read, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { Drain(); });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &m_previous[i]);
}

CSessionEnd::~CSessionEnd() {
    if (!m_notifier)
        return;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &m_previous[i], nullptr);
    g_write = -1;
    m_notifier.reset();
    ::close(m_read);
    ::close(m_write);
}

void CSessionEnd::Drain() {
    char bytes[16];
    bool came = false;
    while (::read(m_read, bytes, sizeof bytes) > 0)
        came = true;
    if (came && m_onEnd)
        m_onEnd();
}
