#include "tray/QtTrayShell.h"

#include "tray/Log.h"
#include "tray/SystemTray.h"
#include "tray/TrayIcons.h"

#include <QAction>
#include <QCursor>
#include <QFont>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QThread>

#include <utility>

namespace {
// Mouse messages for the events Qt reports.
constexpr uint32_t kLeftButtonUp = 0x202;
} // namespace

CQtTrayShell::CQtTrayShell(EventSink sink) : m_sink(std::move(sink)) {}

CQtTrayShell::~CQtTrayShell() {
    for (const QPointer<QSystemTrayIcon>& removed : m_removed)
        delete removed.data();
}

bool CQtTrayShell::AddIcon(const TrayIconData& data) {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    if (!m_icon) {
        m_icon = std::make_unique<QSystemTrayIcon>();
        QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, this,
                         [this, id = data.id, message = data.callbackMessage](
                             QSystemTrayIcon::ActivationReason reason) {
                             uint32_t mouse = kLeftButtonUp;
                             if (reason == QSystemTrayIcon::Context)
                                 mouse = CSystemTray::kRightButtonUp;
                             else if (reason == QSystemTrayIcon::DoubleClick)
                                 mouse = CSystemTray::kLeftButtonDoubleClick;
                             ++m_handling;
                             if (m_sink)
                                 m_sink(message, id, mouse);
                             // An icon removed meanwhile goes once its
                             // click has been handled.
                             if (--m_handling == 0 && std::exchange(m_deleteAfterClick, false))
                                 for (const QPointer<QSystemTrayIcon>& removed : m_removed)
                                     if (removed)
                                         removed->deleteLater();
                         });
    }
    Apply(data);
    m_icon->show();
    return m_icon->isVisible();
}

void CQtTrayShell::Apply(const TrayIconData& data) {
    if (!m_icon)
        return;
    if (data.flags & TrayIconData::kIcon)
        m_icon->setIcon(TrayIcons::Load(data.icon));
    if (data.flags & TrayIconData::kTip)
        m_icon->setToolTip(QString::fromStdString(data.tip));
}

bool CQtTrayShell::ModifyIcon(const TrayIconData& data) {
    if (QThread::currentThread() == thread()) {
        Apply(data);
        return m_icon != nullptr;
    }
    // From the animation thread: the change is made by the program's
    // thread, which keeps its events flowing while the client runs.
    QMetaObject::invokeMethod(
        this, [this, data] { Apply(data); }, Qt::QueuedConnection);
    return true;
}

bool CQtTrayShell::DeleteIcon(const TrayIconData&) {
    if (!m_icon)
        return false;
    // The call may come while one of the icon's own clicks is still being
    // handled (its menu open, or a command chosen from it still under way,
    // when an upgrade ends the program): hiding or deleting the icon there
    // deletes the window handling the click. The icon leaves this shell
    // now and the screen once that click has been handled and the event
    // loop has unwound to where it came from.
    QObject::disconnect(m_icon.get(), nullptr, this, nullptr);
    // Its menu, when open, closes as if dismissed (the program is about to
    // end, and a menu left open by the end of the event loop is not one Qt
    // can let go of).
    if (m_openMenu)
        m_openMenu->close();
    QSystemTrayIcon* removed = m_icon.release();
    std::erase_if(m_removed, [](const QPointer<QSystemTrayIcon>& gone) { return gone.isNull(); });
    m_removed.emplace_back(removed);
    if (m_handling > 0)
        m_deleteAfterClick = true;
    else
        removed->deleteLater();
    return true;
}

bool CQtTrayShell::HasIcon(int icon) const {
    return TrayIcons::Has(icon);
}

std::unique_ptr<QMenu> CQtTrayShell::BuildMenu(const std::vector<TrayMenuItem>& items,
                                               int defaultItem) {
    auto menu = std::make_unique<QMenu>();
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].command == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromUtf8(items[i].text));
        action->setData(items[i].command);
        if (static_cast<int>(i) == defaultItem) {
            QFont bold = action->font();
            bold.setBold(true);
            action->setFont(bold);
            menu->setDefaultAction(action);
        }
    }
    return menu;
}

uint32_t CQtTrayShell::TrackPopupMenu(const std::vector<TrayMenuItem>& items, int defaultItem) {
    const auto menu = BuildMenu(items, defaultItem);
    m_openMenu = menu.get();
    const QAction* chosen = menu->exec(QCursor::pos());
    m_openMenu = nullptr;
    return chosen ? chosen->data().toUInt() : 0;
}

void CQtTrayShell::Pause(int milliseconds) {
    QThread::msleep(static_cast<unsigned long>(milliseconds));
}
