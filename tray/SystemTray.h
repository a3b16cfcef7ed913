#pragma once
// The tray program's icon in the notification area: its tooltip, the tray
// menu on a right click, the default menu command on a double click, and
// an animation through a list of icons while the client runs.
//
// The notification area itself is the shell's (CTrayShell). Menu commands
// go to the command target, the program's main frame. The animation runs
// on a thread of its own while the frame's thread waits for the client,
// so every operation takes the icon's lock.

#include "tray/TrayShell.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CSystemTray {
public:
    // Mouse messages the notification area reports.
    static constexpr uint32_t kLeftButtonDoubleClick = 0x203;
    static constexpr uint32_t kRightButtonUp = 0x205;
    // The tray menu's resource id (also the icon's id).
    static constexpr uint32_t kTrayMenu = 130;
    // A timer message of the icon's own window, and the one timer id it
    // knows. No timer is ever set on that window.
    static constexpr uint32_t kTimerMessage = 0x113;
    static constexpr uint32_t kTimerId = 4567;

    using CommandTarget = std::function<void(uint32_t command)>;

    explicit CSystemTray(CTrayShell& shell);
    virtual ~CSystemTray();
    CSystemTray(const CSystemTray&) = delete;
    CSystemTray& operator=(const CSystemTray&) = delete;

    void Initialise();
    // Adds the icon. While the notification area refuses, tries again two
    // seconds later, fifteen attempts in all. `target` receives the menu
    // commands.
    bool Create(CommandTarget target, uint32_t callbackMessage, const std::string& tip, int icon,
                uint32_t id);
    bool IsEnabled() const;

    bool SetMenuDefaultItem(uint32_t item, bool byPosition);
    void GetMenuDefaultItem(uint32_t& item, bool& byPosition) const;

    int GetIcon() const;
    bool SetIcon(int icon);
    std::string GetTooltipText() const;
    bool SetTooltipText(const std::string& tip);

    bool SetIconList(int first, int last);
    bool Animate(int stepMs, int durationSeconds);
    bool AnimateNextFrame();
    void StopAnimation();

    void RemoveIcon();
    void HideIcon();
    void ShowIcon();

    // An event from the notification area: `id` is the icon's, `message`
    // the mouse message. 1 when handled.
    long OnTrayNotification(uint32_t id, uint32_t message);
    // A timer event of the icon's window; any id but kTimerId is noted as
    // invalid.
    void OnTimer(uint32_t id);
    // The icon window's messages: events of this icon go to
    // OnTrayNotification, timer messages to OnTimer; others are not this
    // icon's business (false).
    bool WindowProc(uint32_t message, uint32_t id, uint32_t mouseMessage);

    // The items of a menu resource; empty when there is none.
    static std::vector<TrayMenuItem> LoadMenu(uint32_t id);

private:
    bool SetIconLocked(int icon);
    bool ModifyLocked(uint32_t flags);

    CTrayShell& m_shell;
    mutable std::recursive_mutex m_lock;
    CommandTarget m_target;
    bool m_enabled = false;
    bool m_hidden = false;
    TrayIconData m_data;
    std::vector<int> m_iconList;
    unsigned m_timerId = 0; // no timer is ever set; kept for StopAnimation
    size_t m_currentFrame = 0;
    std::chrono::system_clock::time_point m_animationStart;
    int m_animationDuration = 0;
    int m_savedIcon = 0;
    uint32_t m_defaultItem = 0;
    bool m_defaultByPosition = true;
};
