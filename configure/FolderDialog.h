#pragma once
// The "Folders" page: the results folder, four copy folders, the
// diagnostic-imaging folder and two purge periods, each stored in the model
// as it changes; Defaults puts the standard set into page and model.

#include "configure/EditorPage.h"

#include <set>

class QLabel;

namespace configure {

class CFolderDialog : public CEditorPage {
public:
    CFolderDialog();
    ~CFolderDialog() override;

    void OnDefaultFoldersBtn();

    // A purge edit's text as a number: blanks, a sign, then digits up to
    // the first other character; no digit gives 0.
    static int LeadingNumber(const QString& text);

    // What the page says of the folders typed that do not exist; empty
    // when they all do.
    QString MissingFolders() const;

protected:
    bool OnInitDialog() override;

private:
    void OnChangeFolder(int id, const char* handler);
    void OnChangePurge(int id, const char* handler);
    // The folders typed on the page that do not exist are named beside the
    // edits (no result can be filed while a place of it is missing); the
    // model keeps them as typed, and the save is not held up.
    void ShowMissingFolders();

    std::set<int> m_typed; // the folder edits the user changed
    QLabel* m_notice = nullptr;
};

} // namespace configure
