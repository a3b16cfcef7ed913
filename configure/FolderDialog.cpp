/*
 * Edits the client's folders and purge periods, writing each change into the model at once. Folder
 * edits store their UTF-8 text, and purge edits store the leading number of theirs. The ids of the
 * folders the user has changed are kept in m_typed. Only those folders are checked against the
 * disk for the notice label, which the constructor hides and ShowMissingFolders shows while any of
 * them is missing.
 */
#include "configure/FolderDialog.h"

#include "platform/fs/Files.h"

#include <QLabel>
#include <QLineEdit>

#include <cstdlib>
#include <string>

namespace configure {
namespace {

// The byte limit of each folder edit, one below the configuration's path width.
constexpr int kFolder = static_cast<int>(CKavrenConfig::kPathWidth) - 1;
// Template ids; the four copy folders take the consecutive ids 1062 to 1065, which the loops and
// OnChangeFolder count from kCopy1.
constexpr int kResults = 1060, kBackup = 1061, kCopy1 = 1062, kDi = 1066;
constexpr int kPurge = 2007, kWebPurge = 2020, kDefaults = 2011;

} // namespace

CFolderDialog::CFolderDialog() : CEditorPage(105, "Folders", 365, 223) {
    Log().Object("CFolderDialog()");
    AddGroup(" Results Folders ", 6, 7, 219, 55);
    AddGroup(" Additional Copy Folders ", 6, 70, 219, 101);
    AddGroup("Diagnostic Imaging Results", 6, 179, 219, 38);
    AddGroup("Results Purging ", 236, 7, 123, 55);

    AddLabel("Result Directory", 21, 26, 53, 8, true);
    AddEdit(kResults, 80, 19, 131, 15, kFolder,
            [this] { OnChangeFolder(kResults, "OnChangeFolderResults()"); });
    AddLabel("Backup Folder", 27, 46, 47, 8, true);
    // The backup folder is read-only here, with no limit and no handler.
    AddEdit(kBackup, 80, 39, 131, 15, 0, nullptr)->setEnabled(false);
    static const char* const kCopyHandlers[] = {"OnChangeFolderCopy1()", "OnChangeFolderCopy2()",
                                                "OnChangeFolderCopy3()", "OnChangeFolderCopy4()"};
    static const char* const kCopyLabels[] = {"Copy Folder 1", "Copy Folder 2", "Copy Folder 3",
                                              "Copy Folder 4"};
    // Copy folder n (0 to 3) gets id kCopy1 + n and a row 20 units below the one before; the model
    // numbers the copy folders from 1.
    for (int n = 0; n < 4; ++n) {
        AddLabel(kCopyLabels[n], 30, 92 + 20 * n, 44, 8, true);
        AddEdit(kCopy1 + n, 80, 85 + 20 * n, 131, 15, kFolder,
                [this, n] { OnChangeFolder(kCopy1 + n, kCopyHandlers[n]); });
    }
    AddLabel("DI Results", 40, 202, 34, 8, true);
    AddEdit(kDi, 80, 195, 131, 15, kFolder,
            [this] { OnChangeFolder(kDi, "OnChangeFolderDiResults()"); });
    AddLabel("Results Files:", 252, 26, 42, 8, true);
    // Purge edits are Setting edits of at most three bytes, so a typed period has at most three
    // characters.
    AddEdit(kPurge, 301, 20, 35, 14, 3, [this] { OnChangePurge(kPurge, "OnChangePurgeDays()"); });
    AddButton(kDefaults, "Defaults", 259, 126, 71, 14, [this] { OnDefaultFoldersBtn(); });
    AddLabel("Web Content:", 249, 46, 45, 8, true);
    AddEdit(kWebPurge, 301, 40, 35, 14, 3,
            [this] { OnChangePurge(kWebPurge, "OnChangeWebPurgeDays()"); });
    m_notice = AddLabel("", 236, 150, 123, 66);
    m_notice->hide();
}

CFolderDialog::~CFolderDialog() {
    Log().Object("~CFolderDialog()");
}

// Examples: "14 days" gives 14, "-3" gives -3, and "abc" or an empty text gives 0.
int CFolderDialog::LeadingNumber(const QString& text) {
    const long value = std::strtol(text.toUtf8().constData(), nullptr, 10);
    return static_cast<int>(value);
}

bool CFolderDialog::OnInitDialog() {
    Log().Func("CFolderDialog::OnInitDialog()");
    CConfiguration* config = Config();
    // Done as a fill, so no change handler rewrites the model or marks a folder as typed, and the
    // notice stays hidden.
    Filling([&] {
        ShowText(kResults, config->getResultsFolder());
        ShowText(kDi, config->getDiResultsFolder());
        for (int n = 0; n < 4; ++n)
            ShowText(kCopy1 + n, config->getCopy2Folder(n + 1));
        // A stored period wider than the edit is shown whole.
        ShowText(kPurge, QString::number(config->getDaysTillPurge()));
        ShowText(kWebPurge, QString::number(config->getWebContentDaysTillPurge()));
    });
    SetModified(false);
    return true;
}

void CFolderDialog::OnChangeFolder(int id, const char* handler) {
    Log().Func(handler);
    SetModified();
    // For a copy folder the id gives the model's number: id 1063 is copy folder 2.
    const std::string folder = ToModel(Edit(id)->text());
    if (id == kResults)
        Config()->setResultsFolder(folder);
    else if (id == kDi)
        Config()->setDiResultsFolder(folder);
    else
        Config()->setCopy2Folder(id - kCopy1 + 1, folder);
    // Only folders changed on this page are checked, so a missing folder that was already in the
    // file is not reported.
    m_typed.insert(id);
    ShowMissingFolders();
}

QString CFolderDialog::MissingFolders() const {
    static const std::pair<int, const char*> kLabels[] = {
        {kResults, "Result Directory"}, {kCopy1, "Copy Folder 1"},
        {kCopy1 + 1, "Copy Folder 2"},  {kCopy1 + 2, "Copy Folder 3"},
        {kCopy1 + 3, "Copy Folder 4"},  {kDi, "DI Results"}};
    QString missing;
    for (const auto& [id, label] : kLabels) {
        const std::string folder = ToModel(Edit(id)->text());
        // A folder is reported only when it was typed, is not empty and is not an existing
        // directory; emptying an edit removes its line.
        if (m_typed.count(id) == 0 || folder.empty() || kv::fs::IsDirectory(folder))
            continue;
        // A typed d:\res in Copy Folder 2 that does not exist, for instance, gives the line "Copy
        // Folder 2: [d:\res] does not exist."
        missing += QString::fromLatin1(label) + ": [" + Edit(id)->text() + "] does not exist.\n";
    }
    if (!missing.isEmpty())
        missing += "No result is filed while a folder it goes to is missing.";
    return missing;
}

void CFolderDialog::ShowMissingFolders() {
    const QString missing = MissingFolders();
    if (missing == m_notice->text())
        return;
    m_notice->setText(missing);
    m_notice->setVisible(!missing.isEmpty());
}

void CFolderDialog::OnChangePurge(int id, const char* handler) {
    Log().Func(handler);
    SetModified();
    // An empty or non-numeric text stores 0 days.
    const int days = LeadingNumber(Edit(id)->text());
    if (id == kPurge)
        Config()->setDaysTillPurge(days);
    else
        Config()->setWebContentDaysTillPurge(days);
}

void CFolderDialog::OnDefaultFoldersBtn() {
    Log().Func("OnDefaultFoldersBtn()");
    SetModified();
    // ShowText fills without running the change handlers, so the model is set explicitly below;
    // the web content period is left as it is.
    ShowText(kResults, QStringLiteral("c:\\tarn5"));
    ShowText(kDi, QStringLiteral("c:\\tarn5\\di"));
    ShowText(kPurge, QStringLiteral("14"));
    for (int n = 0; n < 4; ++n)
        ShowText(kCopy1 + n, QString());
    CConfiguration* config = Config();
    config->setDaysTillPurge(14);
    config->setResultsFolder("c:\\tarn5");
    config->setDiResultsFolder("c:\\tarn5\\di");
    for (int n = 1; n <= 4; ++n)
        config->setCopy2Folder(n, "");
    // The standard folders were not typed.
    m_typed.clear();
    ShowMissingFolders();
}

} // namespace configure
