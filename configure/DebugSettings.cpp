/*
 * Builds the debug page from two tables, one row per check box, and keeps three copies of its
 * state in step: the boxes, the flag arrays indexed like the tables, and m_mask, the page's copy
 * of the model's debug option mask. OnInitDialog loads the flags from the model's mask and window
 * status word, then pushes them to the boxes. A debug box click reads every box back, changes one
 * bit of m_mask and rewrites the model's mask whole. A process box click flips its own flag and
 * writes one bit of the status word.
 */
#include "configure/DebugSettings.h"

#include <QCheckBox>

#include <iterator>

namespace configure {

// A debug box: bit is its bit in the debug option mask, id its control id, x, y and w its place in
// dialog units, and handler the name logged on a click (nothing is logged when it is null).
struct CDebugSettings::DebugBox {
    int bit;
    int id;
    const char* caption;
    int x, y, w;
    const char* handler;
    const char* before; // the "Bits were" line of this handler
};

// A control option box: bit selects the window status word bit it reads and writes, and handler is
// a log format whose %s takes Enabled or Disabled.
struct CDebugSettings::ProcessBox {
    int bit;
    int id;
    const char* caption;
    int x, y, w;
    const char* handler;
};

// In the order of the page's flags and of its data exchange.
const CDebugSettings::DebugBox CDebugSettings::kDebugBoxes[] = {
    {0x40, 1006, "Log Crypto sub-system.", 24, 85, 89, "OnDbgCrypto()", "Bits were %x  [%x]"},
    {0x02, 1001, "Log Function (method) calls.", 24, 40, 105, "OnDbgFunctions()",
     "Bits were %x  [%x]"},
    {0x08, 1003, "Log MQ completion codes CC / RC values.", 24, 70, 152, "OnDbgMqCcrc()",
     "Bits were %x  [%x]"},
    {0x01, 1000, "Log Object Creation and Destruction.", 24, 27, 133, "OnDbgObjects()",
     "Bits were %x  [%x]"},
    {0x04, 1002, "Log string messages.", 24, 55, 82, "OnDbgStrings()", "Bits were %x  [%x]"},
    {0x10, 1004, "Log Thread activity.", 24, 100, 79, "OnDbgThreads()", "Bits were %x   [%x]"},
    {0x20, 1005, "Log XML method activity.", 24, 115, 96, "OnDbgXml()", "Bits were %x [%x]"},
    {0x80, 2016, "Log HL7 processing.", 24, 129, 121, nullptr, "Bits were %x  [%x]"},
};

// Also in the order of m_processFlags, since OnProcessBox finds its flag by the entry's position
// here.
const CDebugSettings::ProcessBox CDebugSettings::kProcessBoxes[] = {
    {CKavrenConfig::kDeleteBatch, 1052, "Cleanup Run Files", 216, 55, 73,
     "OnExecDeleteBatch() called - %s"},
    {CKavrenConfig::kRunMinimised, 1050, "Run Process Minimised", 216, 25, 89,
     "OnExecMin() called - %s"},
    {CKavrenConfig::kWait, 1051, "Wait for Process to Terminate", 216, 40, 109,
     "OnExecWait() called - %s"},
    {CKavrenConfig::kSecurityLibrary, 1053, "Enable Security DLL", 216, 70, 81,
     "OnProcMqSecDll() called - %s"},
    {CKavrenConfig::kHide, 2018, "Hide Window from View", 216, 85, 91,
     "OnHideWindow() called - %s"},
};

CDebugSettings::CDebugSettings() : CEditorPage(103, "Debug", 362, 178) {
    Log().Object("CDebugSettings::CDebugSettings()");
    AddGroup("Debug Level ", 8, 8, 175, 162);
    AddGroup("Control Options ", 201, 8, 140, 102);
    AddLabel("Warning!\nDo not alter details without consulting the EDI support team.\n\n"
             "Serious failure of this software could result!",
             201, 119, 153, 51);
    // Each handler holds a reference to its static table entry, which outlives the page, and finds
    // the entry's flag by position.
    for (const DebugBox& box : kDebugBoxes)
        AddCheck(box.id, box.caption, box.x, box.y, box.w, 10, [this, &box] { OnDebugBox(box); });
    AddButton(2001, "Select &All", 37, 148, 50, 14, [this] { OnDbgSelectAll(); });
    AddButton(2000, "&Clear All", 100, 148, 50, 14, [this] { OnDbgClear(); });
    for (const ProcessBox& box : kProcessBoxes)
        AddCheck(box.id, box.caption, box.x, box.y, box.w, 10, [this, &box] { OnProcessBox(box); });
    // The template's order: the debug boxes top to bottom but HL7, which
    // was added later, after the process boxes.
    SetTabOrder(
        {1000, 1001, 1002, 1003, 1006, 1004, 1005, 2001, 2000, 1050, 1051, 1052, 1053, 2016, 2018});
}

CDebugSettings::~CDebugSettings() {
    Log().Object("CDebugSettings::~CDebugSettings()");
}

void CDebugSettings::DoDataExchange(bool toControls) {
    Log().Func("CDebugSettings::DoDataExchange()");
    // A box is checked exactly when its flag is 1; reading back stores 1 or 0.
    auto exchange = [&](int id, int& flag) {
        if (toControls)
            Check(id)->setChecked(flag == 1);
        else
            flag = Check(id)->isChecked() ? 1 : 0;
    };
    // Runs as a fill so that setting the boxes does not start their click handlers.
    Filling([&] {
        for (size_t i = 0; i < std::size(kDebugBoxes); ++i)
            exchange(kDebugBoxes[i].id, m_debugFlags[i]);
        for (size_t i = 0; i < std::size(kProcessBoxes); ++i)
            exchange(kProcessBoxes[i].id, m_processFlags[i]);
    });
}

bool CDebugSettings::OnInitDialog() {
    Log().Func("CDebugSettings::OnInitDialog()");
    // A mask of 0x4A, for instance, checks Crypto (0x40), Functions (0x02) and MQ CC/RC (0x08).
    m_mask = Config()->getDebugOptions();
    Log().VDebug("Debug Flags [%02x]", m_mask);
    // Bits above those of the boxes stay in the page's copy of the mask.
    for (size_t i = 0; i < std::size(kDebugBoxes); ++i)
        m_debugFlags[i] = (m_mask & kDebugBoxes[i].bit) ? 1 : 0;
    // Each process flag is 1 when the model's status word has that box's bit, else 0.
    for (size_t i = 0; i < std::size(kProcessBoxes); ++i)
        m_processFlags[i] = Config()->getWindowStatusWord(kProcessBoxes[i].bit) ? 1 : 0;
    DoDataExchange(true);
    return true;
}

void CDebugSettings::OnDebugBox(const DebugBox& box) {
    if (box.handler)
        Log().Func(box.handler);
    DoDataExchange(false);
    // The entry's position in kDebugBoxes, which is also its index in m_debugFlags.
    const int index = static_cast<int>(&box - kDebugBoxes);
    Log().VDebug(box.before, m_mask, box.bit);
    if (m_debugFlags[index] == 1)
        m_mask |= box.bit;
    else
        m_mask &= ~box.bit;
    // The model's setter adds bits, so the mask is cleared first, or a bit just turned off would
    // stay set: m_mask 0x4A with Crypto unchecked becomes 0x0A, and the model ends with 0x0A
    // rather than 0x4A.
    Config()->clearDebugOptions();
    Config()->setDebugOptions(m_mask);
    Log().VDebug("Bits are  %x", m_mask);
}

void CDebugSettings::OnDbgSelectAll() {
    Log().Func("OnDbgSelectAll()");
    for (int& flag : m_debugFlags)
        flag = 1;
    DoDataExchange(true);
    // The page's copy now holds only the eight box bits.
    m_mask = 0xFF;
    // Adds to the model's mask: bits above the boxes' stay set there.
    Config()->setDebugOptions(0xFF);
}

void CDebugSettings::OnDbgClear() {
    Log().Func("OnDbgClear()");
    for (int& flag : m_debugFlags)
        flag = 0;
    DoDataExchange(true);
    m_mask = 0;
    // Clears the model's whole mask, including the bits beyond the eight boxes.
    Config()->clearDebugOptions();
}

void CDebugSettings::OnProcessBox(const ProcessBox& box) {
    SetModified();
    const int index = static_cast<int>(&box - kProcessBoxes);
    int& flag = m_processFlags[index];
    // The flag is flipped rather than read from the box, then the box is set to match it.
    flag = flag == 1 ? 0 : 1;
    Config()->setWindowStatusWord(box.bit, flag);
    Check(box.id)->setChecked(flag == 1);
    Log().VDebug(box.handler, flag == 1 ? "Enabled" : "Disabled");
}

} // namespace configure
