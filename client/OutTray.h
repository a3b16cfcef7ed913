#pragma once
// The practice system's out-tray: its orders and acknowledgements are moved
// into the client's staging folders, from which they are uploaded later in
// the same run. A missing out-tray or staging folder switches its part off.

class COutTray {
public:
    COutTray();
    virtual ~COutTray();
    COutTray(const COutTray&) = delete;
    COutTray& operator=(const COutTray&) = delete;

    void Do();
    void MoveORMs(); // *.orm to \xfer\orders
    void MoveACKs(); // *.ack to \xfer\ack
};
