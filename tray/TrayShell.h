#pragma once
// The notification area as the tray icon sees it: add, change and remove
// one icon, show the tray menu, and wait between attempts while no
// notification area is there yet. The program puts Qt's tray icon behind
// it; tests a recording fake.
//
// Icons and menus are named by their resource ids; the shell knows the
// images and texts behind them.

#include <cstdint>
#include <string>
#include <vector>

// The shell's notification-icon record.
struct TrayIconData {
    static constexpr uint32_t kMessage = 0x1; // callback message valid
    static constexpr uint32_t kIcon = 0x2;    // icon valid
    static constexpr uint32_t kTip = 0x4;     // tooltip valid

    uint32_t id = 0;              // the icon's id (also its menu's resource id)
    uint32_t flags = 0;           // which of the fields below an operation carries
    uint32_t callbackMessage = 0; // the message the icon's events arrive with
    int icon = 0;                 // icon resource id; 0 for none
    std::string tip;              // 127 characters at most
};

// One entry of a popup menu; command 0 is a separator.
struct TrayMenuItem {
    const char* text;
    uint32_t command;
};

class CTrayShell {
public:
    virtual ~CTrayShell() = default;

    virtual bool AddIcon(const TrayIconData& data) = 0;
    virtual bool ModifyIcon(const TrayIconData& data) = 0;
    virtual bool DeleteIcon(const TrayIconData& data) = 0;
    // Whether an icon resource exists.
    virtual bool HasIcon(int icon) const = 0;

    // Shows the popup at the pointer with `defaultItem` (a position) in
    // bold and returns the chosen command, or 0 when none was chosen.
    virtual uint32_t TrackPopupMenu(const std::vector<TrayMenuItem>& items, int defaultItem) = 0;
    // Brings the program to the foreground before its menu or command.
    virtual void SetForeground() {}

    // The pause between attempts to add the icon.
    virtual void Pause(int milliseconds) = 0;
};
