#pragma once
// The "Folders" page: the results folder, four copy folders, the
// diagnostic-imaging folder and two purge periods, each stored in the model
// as it changes; Defaults puts the standard set into page and model.

#include "configure/EditorPage.h"

#include <map>
#include <string>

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
    // A folder typed into the edit that does not exist: the user is told
    // once for each text (no result can be filed while a place of it is
    // missing); the model keeps it, and the save is not held up.
    void CheckFolder(int id);

    std::map<int, std::string> m_checked; // the text last checked, by edit
};

} // namespace configure
