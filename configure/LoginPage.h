#pragma once
// The "Login" page: shows the site code and the access mode, and switches
// the editor to read-write when the typed check code matches the value
// derived from the site code shown. The mode guards only the offer to save
// on leaving; the configuration file's own permissions decide whether a
// save succeeds.

#include "configure/EditorPage.h"

#include <string>

class QLabel;

namespace configure {

class CLoginPage : public CEditorPage {
public:
    CLoginPage();
    ~CLoginPage() override;

    // The check code a site code expects: the sum of its 8-bit character
    // codes modulo 256, in decimal. The site code is the model's UTF-8.
    static std::string ExpectedCode(const std::string& siteCode);
    // Both texts read as the C library's atol reads them.
    static bool CodesMatch(const std::string& typed, const std::string& expected);

    void OnPinEntered();
    void OnChangeLoginPin();

    std::string SiteCode() const { return m_siteCode; }
    std::string ModeText() const;

protected:
    bool OnInitDialog() override;

private:
    void DoDataExchange(bool toControls);

    std::string m_checkCode;
    std::string m_siteCode;
    std::string m_expectedCode;
    QLabel* m_siteCodeLabel;
    QLabel* m_modeLabel;
};

} // namespace configure
