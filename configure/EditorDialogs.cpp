#include "configure/EditorDialogs.h"

#include "configure/EditorPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace configure {
namespace {

const DialogTemplate kAbout{100, "About KvConfigure", 235, 55, "KvConfigure Version v2.7",
                            "Configuration editor of the Kavren pathology results client.",
                            "OK", nullptr, true};
const DialogTemplate kDataLoss{
    136, "Data Loss Warning", 186, 95, "WARNING!",
    "Kavren is currently running - your configuration changes may be lost. \n\n"
    "Close the application and try again in one minute.",
    "OK", nullptr, true};
const DialogTemplate kSaveData{
    134, "Save Data ?", 220, 90, nullptr,
    "WARNING\nOne or more parameters have changed, please select either Save and Exit or Quit "
    "without saving changes.",
    "&Save && Exit", "&Quit Without Saving", true};
const DialogTemplate kLostData{
    137, "Lost Data Warning", 186, 95, "WARNING",
    "Your changes WILL NOT BE SAVED!, you must supply a check code at the login form to enable "
    "read and write access for security and safety reasons.",
    "Exit", nullptr, true};

CDialogPrompts g_dialogs;
CPrompts* g_prompts = &g_dialogs;

} // namespace

CEditorDialog::CEditorDialog(const DialogTemplate& layout, QWidget* parent)
    : QDialog(parent), m_layout(layout) {
    setWindowTitle(QString::fromLatin1(layout.caption));
    setObjectName(QString::number(layout.id));
    setMinimumSize(DialogX(layout.width), DialogY(layout.height));
    auto* column = new QVBoxLayout(this);
    if (layout.heading) {
        auto* heading = new QLabel(QString::fromLatin1(layout.heading), this);
        heading->setAlignment(Qt::AlignCenter);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        column->addWidget(heading);
    }
    auto* text = new QLabel(QString::fromLatin1(layout.text), this);
    text->setWordWrap(true);
    text->setAlignment(layout.heading ? Qt::AlignLeft : Qt::AlignCenter);
    text->setObjectName("text");
    column->addWidget(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton(QString::fromLatin1(layout.okText), this);
    ok->setObjectName("1");
    ok->setDefault(layout.okIsDefault);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(ok);
    if (layout.cancelText) {
        auto* cancel = new QPushButton(QString::fromLatin1(layout.cancelText), this);
        cancel->setObjectName("2");
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        buttons->addWidget(cancel);
    }
    buttons->addStretch();
    column->addLayout(buttons);
}

int CEditorDialog::DoModal() {
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

CAboutDlg::CAboutDlg(QWidget* parent) : CEditorDialog(kAbout, parent) {}
CDataLossWarning::CDataLossWarning(QWidget* parent) : CEditorDialog(kDataLoss, parent) {}
CSaveDataDialog::CSaveDataDialog(QWidget* parent) : CEditorDialog(kSaveData, parent) {}
CLostDataWarning::CLostDataWarning(QWidget* parent) : CEditorDialog(kLostData, parent) {}

int CDialogPrompts::Show(Dialog dialog) {
    switch (dialog) {
    case Dialog::About:
        return CAboutDlg().DoModal();
    case Dialog::DataLossWarning:
        return CDataLossWarning().DoModal();
    case Dialog::SaveData:
        return CSaveDataDialog().DoModal();
    case Dialog::LostDataWarning:
        return CLostDataWarning().DoModal();
    }
    return IDCANCEL;
}

void CDialogPrompts::Message(const std::string& text, const std::string& caption) {
    QMessageBox::warning(nullptr, QString::fromStdString(caption), QString::fromStdString(text));
}

CPrompts& Prompts() {
    return *g_prompts;
}

void SetPrompts(CPrompts* prompts) {
    g_prompts = prompts ? prompts : &g_dialogs;
}

} // namespace configure
