#pragma once
// The "Debug" page: the client's debug option mask (eight boxes, Select All,
// Clear All) and the five bits of the window status word that tell the
// starters how to run the client's batch file.

#include "configure/EditorPage.h"

namespace configure {

class CDebugSettings : public CEditorPage {
public:
    CDebugSettings();
    ~CDebugSettings() override;

    void OnDbgSelectAll();
    void OnDbgClear();

    int MaskCopy() const { return m_mask; }

protected:
    bool OnInitDialog() override;

private:
    struct DebugBox;
    struct ProcessBox;
    static const DebugBox kDebugBoxes[];
    static const ProcessBox kProcessBoxes[];

    void DoDataExchange(bool toControls);
    void OnDebugBox(const DebugBox& box);
    void OnProcessBox(const ProcessBox& box);

    int m_debugFlags[8] = {};   // in the order of kDebugBoxes
    int m_processFlags[5] = {}; // in the order of kProcessBoxes
    int m_mask = 0;
};

} // namespace configure
