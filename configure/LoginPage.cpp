/*
 * Lets the user unlock editing. The page shows the site code and starts the model read-only. The
 * Login button reads the typed code and derives the expected one from the site code. On a match it
 * switches the model and the mode label to read-write; otherwise it switches them back to
 * read-only. Edits of the code field only copy the text and log it.
 */
#include "configure/LoginPage.h"

#include "configure/EditorDialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cstdlib>

namespace configure {
namespace {

const char* YesNo(bool value) {
    return value ? "Y" : "N";
}

// atol's reading without its undefined overflow: blanks, a sign, digits.
long LeadingNumber(const std::string& text) {
    // Reads optional blanks, a sign and decimal digits, stopping at the first other character: "
    // 42abc" gives 42, and text with no leading number gives 0. Out-of-range values clamp to
    // LONG_MAX or LONG_MIN.
    return std::strtol(text.c_str(), nullptr, 10);
}

QFont BoldFont(int height) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(height);
    font.setBold(true);
    return font;
}

} // namespace

CLoginPage::CLoginPage() : CEditorPage(113, "Login", 362, 178) {
    Log().Object("CLoginPage()");
    AddLabel("Site Code:", 40, 30, 60, 10, true);
    m_siteCodeLabel = AddLabel("", 110, 27, 200, 16);
    AddLabel("Checksum:", 40, 60, 60, 10, true);
    AddEdit(
        2012, 110, 58, 100, 14, 0, [this] { OnChangeLoginPin(); }, Holds::Free);
    AddLabel("Mode:", 40, 90, 60, 10, true);
    m_modeLabel = AddLabel("Read Only", 110, 90, 100, 10);
    AddButton(2014, "Login", 230, 57, 50, 14, [this] { OnPinEntered(); });
}

CLoginPage::~CLoginPage() {
    Log().Object("~CLoginPage()");
}

std::string CLoginPage::ExpectedCode(const std::string& siteCode) {
    // The codes are worked out from the site code's 8-bit characters, as the
    // program always did: a letter of that range counts with its one-byte
    // code, whatever the model's UTF-8 makes of it. Other texts count their
    // bytes as they are.
    std::string bytes = siteCode;
    const QString text =
        QString::fromUtf8(siteCode.data(), static_cast<qsizetype>(siteCode.size()));
    // Latin-1 is used only when the text round-trips through UTF-8 unchanged and every character
    // fits in one byte: "é" (bytes C3 A9) becomes the one byte E9.
    if (text.toUtf8().toStdString() == siteCode &&
        std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; }))
        bytes = text.toLatin1().toStdString();
    int32_t sum = 0;
    for (char c : bytes)
        sum += static_cast<signed char>(c);
    return std::to_string(sum & 0xFF);
}

bool CLoginPage::CodesMatch(const std::string& typed, const std::string& expected) {
    // Compares numbers, not text, so "0131" or "131 " matches an expected "131", and an empty
    // entry reads as 0.
    return LeadingNumber(typed) == LeadingNumber(expected);
}

std::string CLoginPage::ModeText() const {
    return m_modeLabel->text().toStdString();
}

void CLoginPage::DoDataExchange(bool toControls) {
    Log().Func("CLoginPage::DoDataExchange()");
    QLineEdit* edit = Edit(2012);
    if (toControls)
        ShowText(2012, m_checkCode);
    else
        m_checkCode = ToModel(edit->text());
    // Logged on every exchange, whatever the direction.
    CConfiguration* config = Config();
    Log().VDebug("HL7 Ack %s", YesNo(config->getHL7AckState()));
    Log().VDebug("PIT Ack %s", YesNo(config->getPitAckState()));
    Log().VDebug("Sec DLL %s", YesNo(config->getWindowStatusWord(CKavrenConfig::kSecurityLibrary)));
    Log().VDebug("Run Min %s", YesNo(config->getWindowStatusWord(CKavrenConfig::kRunMinimised)));
    Log().VDebug("Proc Wait %s", YesNo(config->getWindowStatusWord(CKavrenConfig::kWait)));
    Log().VDebug("Batch DEL %s", YesNo(config->getWindowStatusWord(CKavrenConfig::kDeleteBatch)));
}

bool CLoginPage::OnInitDialog() {
    Log().Func("CLoginPage::OnInitDialog()");
    m_siteCodeLabel->setFont(BoldFont(16));
    m_modeLabel->setFont(BoldFont(8));
    m_siteCode = Config()->getPlainQueue();
    m_siteCodeLabel->setText(FromModel(m_siteCode));
    m_modeLabel->setText(QStringLiteral("Read Only"));
    // Each initialisation of the page returns the model to read-only, whatever an earlier login
    // did.
    Config()->SetReadOnly(true);
    return true;
}

void CLoginPage::OnPinEntered() {
    Log().Func("CLoginPage::OnPinEntered()");
    DoDataExchange(false);
    m_expectedCode = ExpectedCode(m_siteCode);
    if (CodesMatch(m_checkCode, m_expectedCode)) {
        Config()->SetReadOnly(false);
        m_modeLabel->setText(QStringLiteral("R/W Enabled"));
        Log().VDebug("CKS entered OK!");
        return;
    }
    Log().Error("Invalid CKS entered");
    Prompts().Message("Invalid Code and or checksum", kAppTitle);
    // A wrong code also withdraws read-write access gained earlier.
    Config()->SetReadOnly(true);
    m_modeLabel->setText(QStringLiteral("Read Only"));
}

void CLoginPage::OnChangeLoginPin() {
    Log().Func("CLoginPage::OnChangeLoginPin()");
    DoDataExchange(false);
    Log().VDebug("BUFFER [%d]  ", static_cast<int>(LeadingNumber(m_checkCode)));
}

} // namespace configure
