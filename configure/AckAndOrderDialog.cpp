/*
 * The constructor lays out the controls and ties each to its handler. OnInitDialog works out the
 * flags from the configuration and pushes them into the controls through DoDataExchange(true).
 * Each handler flips its flag and writes the matching setting to the configuration at once, not on
 * a later save. DoDataExchange(false) reads the controls back into the flags and queue texts
 * before a queue is stored.
 */
#include "configure/AckAndOrderDialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

namespace configure {
namespace {

constexpr int kOrders = 1022, kHL7Acks = 1019, kClientAcks = 1020, kPmsAcks = 1021;
constexpr int kPitUpload = 1018, kPitAck = 1017, kRouteDi = 2010;
constexpr int kPitQueue = 2005, kHL7Queue = 2006;
constexpr int kQueue = static_cast<int>(CKavrenConfig::kNameWidth) - 1;

// Only 1 reads as "Enabled"; 0 and any other value read as "Disabled". It is used in log lines
// only.
const char* State(int flag) {
    return flag == 1 ? "Enabled" : "Disabled";
}

// The "Y"/"N" text the configuration's state setters take.
const char* YesNo(bool on) {
    return on ? "Y" : "N";
}

} // namespace

CAckAndOrderDialog::CAckAndOrderDialog() : CEditorPage(106, "PIT / HL7", 371, 170) {
    Log().Object("CAckAndOrderDialog()");
    AddGroup("HL7 File Processing", 6, 10, 193, 81);
    AddGroup("PIT File Processing", 221, 14, 144, 77);
    AddGroup("Special ACK Queues", 6, 105, 359, 59);
    AddCheck(kOrders, "Upload HL7 Orders", 22, 30, 77, 10, [this] { OnHL7Orders(); });
    AddCheck(kHL7Acks, "HL7 Acknowledgements", 22, 44, 93, 10, [this] { OnHL7Processing(); });
    AddRadio(kClientAcks, "Generate MSA files after download", 50, 58, 125, 10,
             [this] { OnHL7KvAck(); });
    AddRadio(kPmsAcks, "Upload MSA files from PMS", 50, 72, 103, 10, [this] { OnHL7AppAck(); });
    AddCheck(kPitUpload, "Upload PIT Acks", 236, 30, 70, 10, [this] { OnPitUpload(); });
    AddCheck(kPitAck, "Generate PIT Acks", 236, 44, 77, 10, [this] { OnPitAck(); });
    AddCheck(kRouteDi, "Route DI Files to Special Folder", 236, 58, 115, 10, nullptr);
    AddLabel("PIT ACK Queue", 199, 121, 52, 8);
    AddEdit(kPitQueue, 199, 131, 118, 14, kQueue, [this] { OnChangeQueuePIT(); });
    AddLabel("HL7 ACK Queue", 22, 121, 54, 8);
    AddEdit(kHL7Queue, 22, 131, 118, 14, kQueue, [this] { OnChangeQueueHL7(); });
    // The radios are reached by clicking, not by the Tab key.
    for (int radio : {kClientAcks, kPmsAcks})
        Item(radio)->setFocusPolicy(Qt::ClickFocus);
    SetTabOrder({kOrders, kHL7Acks, kClientAcks, kPmsAcks, kPitUpload, kPitAck, kPitQueue,
                 kHL7Queue, kRouteDi});
}

CAckAndOrderDialog::~CAckAndOrderDialog() {
    Log().Object("~CAckAndOrderDialog()");
}

void CAckAndOrderDialog::DoDataExchange(bool toControls) {
    Log().Func("CAckAndOrderDialog()::DoDataExchange()");
    struct Pair {
        int id;
        int* flag;
    };
    // Each box's control id is paired with its flag, so both directions of the exchange walk one
    // table; a checked control means 1.
    const Pair checks[] = {{kOrders, &m_flags.orders},   {kHL7Acks, &m_flags.hl7Acks},
                           {kPitAck, &m_flags.pitAck},   {kPitUpload, &m_flags.pitUpload},
                           {kPmsAcks, &m_flags.pmsAcks}, {kClientAcks, &m_flags.clientAcks}};
    if (toControls) {
        Filling([&] {
            for (const Pair& pair : checks)
                static_cast<QAbstractButton*>(Item(pair.id))->setChecked(*pair.flag == 1);
            ShowText(kHL7Queue, m_hl7Queue);
            ShowText(kPitQueue, m_pitQueue);
        });
        return;
    }
    // Both queue edits are read here as well, so a change to one queue also refreshes the other's
    // text in the model.
    for (const Pair& pair : checks)
        *pair.flag = static_cast<QAbstractButton*>(Item(pair.id))->isChecked() ? 1 : 0;
    m_hl7Queue = ToModel(Edit(kHL7Queue)->text());
    m_pitQueue = ToModel(Edit(kPitQueue)->text());
}

bool CAckAndOrderDialog::OnInitDialog() {
    Log().Func("CAckAndOrderDialog::OnInitDialog()");
    CConfiguration* config = Config();
    // These flags start at 0, so that only a state the configuration confirms turns one on.
    m_flags.pitAck = m_flags.pitUpload = m_flags.hl7Acks = 0;
    m_flags.pmsAcks = m_flags.clientAcks = 0;
    m_pitQueue = config->getPITAckQueue();
    m_hl7Queue = config->getHL7AckQueue();
    if (config->getPitAckState()) {
        m_flags.pitAck = 1;
        Log().VDebug("set PIT ACK");
    }
    if (config->getPitUploadAckState()) {
        m_flags.pitUpload = 1;
        Log().VDebug("set PIT UPLOAD");
    }
    // Whether HL7 acknowledgements exist follows from their queue; who makes
    // them from the stored state.
    if (!m_hl7Queue.empty()) {
        m_flags.hl7Acks = 1;
        Log().VDebug("set HL7 ACK");
        // Example: with HL7 queue "Q1" and a true stored state, hl7Acks and clientAcks become 1;
        // with a false state, hl7Acks and pmsAcks. An empty queue leaves all three at 0 whatever
        // the state.
        if (config->getHL7AckState()) {
            m_flags.clientAcks = 1;
            Log().VDebug("Kavren generates acks");
        } else {
            m_flags.pmsAcks = 1;
            Log().VDebug("PMS generates acks");
        }
    }
    if (!config->getOrdersQueue().empty()) {
        m_flags.orders = 1;
        Log().VDebug("set HL7 ORM");
    }
    DoDataExchange(true);
    return true;
}

void CAckAndOrderDialog::OnPitAck() {
    SetModified();
    Log().VDebug("OnPitAck() called");
    // The flags here are only 0 or 1, so the toggle alternates; the stored state is "Y" exactly
    // when the flag is now 1.
    m_flags.pitAck = m_flags.pitAck == 1 ? 0 : 1;
    Config()->setPitAckState(YesNo(m_flags.pitAck == 1));
    Log().VDebug("OnPitAck() called - %s", State(m_flags.pitAck));
}

void CAckAndOrderDialog::OnPitUpload() {
    SetModified();
    m_flags.pitUpload = m_flags.pitUpload == 1 ? 0 : 1;
    Config()->setPitUploadAckState(YesNo(m_flags.pitUpload == 1));
    Log().VDebug("OnPitUpload() called - %s", State(m_flags.pitUpload));
}

void CAckAndOrderDialog::OnHL7Orders() {
    // The box follows the orders queue; nothing of its own is stored.
    SetModified();
    m_flags.orders = m_flags.orders == 1 ? 0 : 1;
    Log().VDebug("OnHL7Orders() called - %s", State(m_flags.orders));
}

void CAckAndOrderDialog::OnHL7Processing() {
    SetModified();
    // Switching off clears both maker flags and stores "N". Switching on sets only hl7Acks:
    // neither radio is chosen, and the stored state is left alone until a radio is clicked.
    if (m_flags.hl7Acks == 1) {
        m_flags.hl7Acks = 0;
        m_flags.clientAcks = m_flags.pmsAcks = 0;
        Config()->setHL7AckState("N");
    } else {
        m_flags.hl7Acks = 1;
    }
    DoDataExchange(true);
    Log().VDebug("OnHL7Processing() called - %s", State(m_flags.hl7Acks));
    Log().VDebug("OnHL7KvAck() - %s", State(m_flags.clientAcks));
    Log().VDebug("OnHL7AppAck() - %s", State(m_flags.pmsAcks));
}

void CAckAndOrderDialog::OnHL7KvAck() {
    OnHL7Maker(m_flags.clientAcks, m_flags.pmsAcks);
    Log().VDebug("OnHL7KvAck() - %s", State(m_flags.clientAcks));
}

void CAckAndOrderDialog::OnHL7AppAck() {
    OnHL7Maker(m_flags.pmsAcks, m_flags.clientAcks);
    Log().VDebug("OnHL7AppAck() - %s", State(m_flags.pmsAcks));
}

// Either radio switches HL7 acknowledgements on; a click on the radio that
// is already on selects the other one.
void CAckAndOrderDialog::OnHL7Maker(int& clicked, int& other) {
    SetModified();
    m_flags.hl7Acks = 1;
    // Example: clientAcks 0, pmsAcks 1, client radio clicked: client becomes 1, pms 0, "Y" stored.
    // Client clicked again: client 0, pms 1, "N" stored. The stored state always follows
    // clientAcks, whichever radio was clicked.
    const bool flip = clicked == 1;
    clicked = flip ? 0 : 1;
    other = flip ? 1 : 0;
    Config()->setHL7AckState(YesNo(m_flags.clientAcks == 1));
    // The flags, not the radio's own click, decide which radio shows as on, so they are pushed
    // back to the controls.
    DoDataExchange(true);
}

void CAckAndOrderDialog::OnChangeQueueHL7() {
    SetModified();
    Log().Func("CAckAndOrderDialog::OnChangeQueueHL7()");
    // The controls are read into the model first; the setter then stores the edited text at every
    // change.
    DoDataExchange(false);
    Config()->setHL7AckQueue(m_hl7Queue);
}

void CAckAndOrderDialog::OnChangeQueuePIT() {
    SetModified();
    Log().Func("CAckAndOrderDialog::OnChangeQueuePIT()");
    DoDataExchange(false);
    Config()->setPITAckQueue(m_pitQueue);
}

} // namespace configure
