#pragma once
// The "Folders" page: the results folder, four copy folders, the
// diagnostic-imaging folder and two purge periods, each stored in the model
// as it changes; Defaults puts the standard set into page and model.

#include "configure/EditorPage.h"

namespace configure {

class CFolderDialog : public CEditorPage {
public:
    CFolderDialog();
    ~CFolderDialog() override;

    void OnDefaultFoldersBtn();

    // A purge edit's text as a number: blanks, a sign, then digits up to
    // the first other character; no digit gives 0.
    static int LeadingNumber(const QString& text);

protected:
    bool OnInitDialog() override;

private:
    void OnChangeFolder(int id, const char* handler);
    void OnChangePurge(int id, const char* handler);
};

} // namespace configure
