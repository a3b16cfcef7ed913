#pragma once
// The practice system's in-tray: the laboratory's replies (acknowledgements
// and order responses) that reached \xfer\orm_ack are handed over to it.
// Without an in-tray nothing is moved.

class CInTray {
public:
    CInTray();
    virtual ~CInTray();
    CInTray(const CInTray&) = delete;
    CInTray& operator=(const CInTray&) = delete;

    void Do();
    void MoveACKs(); // *.ack of \xfer\orm_ack to \xfer\intray
    void MoveORRs(); // *.orr of \xfer\orm_ack to \xfer\intray
};
