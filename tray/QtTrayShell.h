#pragma once
// The notification area of the desktop, through Qt's tray icon. Icon
// changes may come from the animation thread; they are carried over to
// the program's thread, which owns the widgets.

#include "tray/TrayShell.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QMenu;
class QSystemTrayIcon;

class CQtTrayShell : public QObject, public CTrayShell {
public:
    // (callback message, icon id, mouse message) for each event of the
    // icon, as the notification area of the original platform sent them.
    using EventSink = std::function<void(uint32_t message, uint32_t id, uint32_t mouseMessage)>;

    explicit CQtTrayShell(EventSink sink);
    ~CQtTrayShell() override;

    bool AddIcon(const TrayIconData& data) override;
    bool ModifyIcon(const TrayIconData& data) override;
    bool DeleteIcon(const TrayIconData& data) override;
    bool HasIcon(int icon) const override;
    uint32_t TrackPopupMenu(const std::vector<TrayMenuItem>& items, int defaultItem) override;
    void Pause(int milliseconds) override;

    // The popup as TrackPopupMenu shows it: the default item in bold, each
    // action carrying its command id as data.
    static std::unique_ptr<QMenu> BuildMenu(const std::vector<TrayMenuItem>& items,
                                            int defaultItem);

private:
    void Apply(const TrayIconData& data);

    EventSink m_sink;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    // Icons taken away while one of their own events may still be on the
    // stack (a menu open when the program ends): deleted, and so taken off
    // the screen, by the event loop, or by the shell's end if the loop never
    // comes to them.
    std::vector<QPointer<QSystemTrayIcon>> m_removed;
    // The icon's menu while it is open.
    QPointer<QMenu> m_openMenu;
    // Clicks of the icon being handled now (with whatever they started:
    // its menu, a dialog, a client run), and whether an icon removed
    // meanwhile waits for them to end.
    int m_handling = 0;
    bool m_deleteAfterClick = false;
};
