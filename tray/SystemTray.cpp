/*
 * Keeps the icon's whole state in one TrayIconData and hands it to the shell, with flags chosen
 * for the change at hand: add for Create and ShowIcon, modify for the icon and tooltip, delete for
 * RemoveIcon and HideIcon. Every public operation takes the lock, and the Locked helpers expect
 * their callers to hold it already. The animation keeps a frame index into the icon list and the
 * icon to put back; AnimateNextFrame steps through the list and StopAnimation restores that icon.
 * Tray events copy what they need under the lock, then show the menu and send the command without
 * it.
 */
#include "tray/SystemTray.h"

#include "tray/Log.h"

#include <new>

namespace {

CLog& Log() {
    return *CLog::GetInstance();
}

constexpr int kAddAttempts = 15;
constexpr int kAddPauseMs = 2000;
constexpr size_t kTipCapacity = 127;

} // namespace

// Any id but kTrayMenu has no menu, which OnTrayNotification and SetMenuDefaultItem treat as
// nothing to do.
std::vector<TrayMenuItem> CSystemTray::LoadMenu(uint32_t id) {
    if (id != kTrayMenu)
        return {};
    // The frame's commands; About and Exit carry the framework's ids.
    return {{"About Kavren....", 0xE140},
            {"", 0},
            {"Configure Kavren", 0x8003},
            {"Task Scheduler", 0x8004},
            {"Collect Pathology Results", 0x8005},
            {"", 0},
            {"Exit Kavren", 0xE141}};
}

CSystemTray::CSystemTray(CTrayShell& shell) : m_shell(shell) {
    Log().Object("CSystemTray::CSystemTray()");
    Initialise();
}

CSystemTray::~CSystemTray() {
    Log().Object("~CSystemTray()");
    // Does nothing unless Create succeeded, because RemoveIcon checks m_enabled.
    RemoveIcon();
    std::lock_guard lock(m_lock);
    m_iconList.clear();
}

void CSystemTray::Initialise() {
    std::lock_guard lock(m_lock);
    // Resets the icon data, the flags and the saved default item; the command target, the icon
    // list and the frame index keep their values.
    m_data = TrayIconData();
    m_enabled = false;
    m_hidden = false;
    m_timerId = 0;
    m_savedIcon = 0;
    m_defaultItem = 0;
    m_defaultByPosition = true;
    Log().Func("CSystemTray::Initialise()");
}

bool CSystemTray::Create(CommandTarget target, uint32_t callbackMessage, const std::string& tip,
                         int icon, uint32_t id) {
    Log().Func("CSystemTray::Create()");
    std::lock_guard lock(m_lock);
    m_target = std::move(target);
    m_data.id = id;
    m_data.callbackMessage = callbackMessage;
    m_data.icon = icon;
    m_data.flags = TrayIconData::kMessage | TrayIconData::kIcon | TrayIconData::kTip;
    // A tooltip longer than 127 characters keeps only its first 127.
    m_data.tip = tip.substr(0, kTipCapacity);
    // The notification area may not be up yet when the program starts
    // with the desktop.
    bool added = false;
    // At most 15 tries with a 2000 ms pause between them, which is 14 pauses or 28 seconds. No
    // pause follows the last try, and the lock stays held all the while.
    for (int attempt = 1; attempt <= kAddAttempts; ++attempt) {
        added = m_shell.AddIcon(m_data);
        if (added || attempt == kAddAttempts)
            break;
        m_shell.Pause(kAddPauseMs);
    }
    // Later changes depend on this flag: SetIcon, SetTooltipText, RemoveIcon, HideIcon and
    // ShowIcon do nothing while it is false.
    m_enabled = added;
    return added;
}

bool CSystemTray::IsEnabled() const {
    std::lock_guard lock(m_lock);
    return m_enabled;
}

bool CSystemTray::SetMenuDefaultItem(uint32_t item, bool byPosition) {
    Log().Func("SetMenuDefaultItem()");
    std::lock_guard lock(m_lock);
    // Unchanged settings report success without looking up the menu.
    if (item == m_defaultItem && byPosition == m_defaultByPosition)
        return true;
    m_defaultItem = item;
    m_defaultByPosition = byPosition;
    // The new item is kept even when false comes back because the icon's id has no menu.
    return !LoadMenu(m_data.id).empty();
}

void CSystemTray::GetMenuDefaultItem(uint32_t& item, bool& byPosition) const {
    std::lock_guard lock(m_lock);
    item = m_defaultItem;
    byPosition = m_defaultByPosition;
}

int CSystemTray::GetIcon() const {
    Log().Func("GetIcon()");
    std::lock_guard lock(m_lock);
    return m_enabled ? m_data.icon : 0;
}

bool CSystemTray::SetIcon(int icon) {
    std::lock_guard lock(m_lock);
    return SetIconLocked(icon);
}

bool CSystemTray::SetIconLocked(int icon) {
    if (!m_enabled)
        return false;
    m_data.icon = icon;
    // Only the icon flag is passed, so m_data.flags then holds just that flag until the next call
    // sets them again.
    return ModifyLocked(TrayIconData::kIcon);
}

bool CSystemTray::ModifyLocked(uint32_t flags) {
    m_data.flags = flags;
    return m_shell.ModifyIcon(m_data);
}

std::string CSystemTray::GetTooltipText() const {
    std::lock_guard lock(m_lock);
    return m_enabled ? m_data.tip : std::string();
}

bool CSystemTray::SetTooltipText(const std::string& tip) {
    std::lock_guard lock(m_lock);
    if (!m_enabled)
        return false;
    m_data.tip = tip.substr(0, kTipCapacity);
    return ModifyLocked(TrayIconData::kTip);
}

bool CSystemTray::SetIconList(int first, int last) {
    Log().Func("SetIconList( UINT )");
    Log().VDebug("First %d    Last %d", first, last);
    // For example, first 10 and last 13 give four frames. A first of 5 with a last of 4 is refused
    // before the clear, so the old list stays.
    if (first > last) {
        Log().VDebug("ERROR - List has an invalid range");
        return false;
    }
    Log().VDebug("Calculate ICON array");
    std::lock_guard lock(m_lock);
    m_iconList.clear();
    try {
        for (int icon = first; icon <= last; ++icon) {
            Log().VDebug("Add ICON %d", icon);
            // A resource that does not exist leaves an empty frame.
            m_iconList.push_back(m_shell.HasIcon(icon) ? icon : 0);
        }
    } catch (const std::bad_alloc&) {
        m_iconList.clear();
        Log().VDebug("ERROR - exit FALSE");
        return false;
    }
    Log().VDebug("exit TRUE");
    return true;
}

bool CSystemTray::Animate(int /*stepMs*/, int durationSeconds) {
    Log().Func("CSystemTray::Animate()");
    // Puts back any icon saved by an earlier animation before saving the current one. Otherwise a
    // second Animate would save an animation frame as the icon to restore.
    StopAnimation();
    std::lock_guard lock(m_lock);
    // Frame 0 is not shown here; the first AnimateNextFrame shows frame 1.
    m_currentFrame = 0;
    m_animationStart = std::chrono::system_clock::now();
    m_animationDuration = durationSeconds;
    // Zero means there is nothing to restore, so StopAnimation skips the restore when the icon was
    // not in the area.
    m_savedIcon = m_enabled ? m_data.icon : 0;
    return true;
}

bool CSystemTray::AnimateNextFrame() {
    std::lock_guard lock(m_lock);
    if (m_iconList.empty()) {
        Log().VDebug("ERROR - Icon list is empty");
        return false;
    }
    // Wraps around: with four icons the frames go 1, 2, 3, 0, 1, and so on; with one icon it is
    // always 0.
    if (++m_currentFrame >= m_iconList.size())
        m_currentFrame = 0;
    // A zero entry is set as it is. With the icon disabled, nothing changes and false comes back.
    return SetIconLocked(m_iconList[m_currentFrame]);
}

void CSystemTray::StopAnimation() {
    Log().Func("CSystemTray::StopAnimation()");
    std::lock_guard lock(m_lock);
    m_timerId = 0;
    // Restores only once: clearing m_savedIcon makes a second StopAnimation do nothing.
    if (m_savedIcon) {
        SetIconLocked(m_savedIcon);
        m_savedIcon = 0;
    }
}

void CSystemTray::RemoveIcon() {
    Log().Func("RemoveIcon()");
    std::lock_guard lock(m_lock);
    if (!m_enabled)
        return;
    // Unlike HideIcon, this turns m_enabled off, so ShowIcon cannot bring the icon back; only
    // another Create can.
    m_data.flags = 0;
    m_shell.DeleteIcon(m_data);
    m_enabled = false;
}

void CSystemTray::HideIcon() {
    std::lock_guard lock(m_lock);
    if (!m_enabled || m_hidden)
        return;
    // m_enabled stays true, so icon and tooltip changes still reach m_data while hidden, and
    // ShowIcon adds the icon back with all three flags.
    m_data.flags = TrayIconData::kIcon;
    m_shell.DeleteIcon(m_data);
    m_hidden = true;
}

void CSystemTray::ShowIcon() {
    std::lock_guard lock(m_lock);
    if (!m_enabled || !m_hidden)
        return;
    m_data.flags = TrayIconData::kMessage | TrayIconData::kIcon | TrayIconData::kTip;
    m_shell.AddIcon(m_data);
    m_hidden = false;
}

void CSystemTray::OnTimer(uint32_t id) {
    Log().Func("CSystemTray::OnTimer(UINT nIDEvent)");
    if (id != kTimerId)
        Log().VDebug("Invalid Timer event caught");
}

bool CSystemTray::WindowProc(uint32_t message, uint32_t id, uint32_t mouseMessage) {
    // Timer messages count as handled, whatever their id.
    if (message == kTimerMessage) {
        OnTimer(id);
        return true;
    }
    {
        std::lock_guard lock(m_lock);
        // Only the callback message given to Create belongs to this icon. The lock is let go here
        // because OnTrayNotification takes it again.
        if (message != m_data.callbackMessage)
            return false;
    }
    OnTrayNotification(id, mouseMessage);
    return true;
}

long CSystemTray::OnTrayNotification(uint32_t id, uint32_t message) {
    uint32_t defaultItem;
    bool byPosition;
    std::vector<TrayMenuItem> menu;
    CommandTarget target;
    {
        std::lock_guard lock(m_lock);
        // Events for another icon id are not handled and return 0.
        if (id != m_data.id)
            return 0;
        defaultItem = m_defaultItem;
        byPosition = m_defaultByPosition;
        target = m_target;
    }
    // The lock is not held while the menu is open or a command runs: a
    // command may run the client, and the animation needs the icon then.
    if (message == kRightButtonUp) {
        menu = LoadMenu(id);
        if (menu.empty())
            return 0;
        // -1 means no bold item. By position, the index is used as it stands; by command, the last
        // item with that command wins, so 0x8003 marks index 2.
        int bold = -1;
        if (byPosition)
            bold = static_cast<int>(defaultItem);
        else
            for (size_t i = 0; i < menu.size(); ++i)
                if (menu[i].command == defaultItem)
                    bold = static_cast<int>(i);
        m_shell.SetForeground();
        const uint32_t command = m_shell.TrackPopupMenu(menu, bold);
        // A zero command, or a target never set by Create, sends nothing.
        if (command && target)
            target(command);
        return 1;
    }
    if (message == kLeftButtonDoubleClick) {
        m_shell.SetForeground();
        uint32_t command = defaultItem;
        if (byPosition) {
            menu = LoadMenu(id);
            if (menu.empty())
                return 0;
            // By position, the item's command is looked up: index 0 gives 0xE140, while an index
            // past the end gives 0 and nothing runs.
            command = defaultItem < menu.size() ? menu[defaultItem].command : 0;
        }
        if (command && target)
            target(command);
        return 1;
    }
    // Other mouse messages are still reported as handled.
    return 1;
}
