#pragma once
// The "Crypto" page: the site's key id from the configuration and one line
// per key of the key rings in c:\xav\security. A viewer: it changes neither
// the configuration nor the rings, and the key id typed here is not kept.

#include "configure/EditorPage.h"

#include "platform/pgp/KeyRing.h"

#include <memory>
#include <string>

class CCrypto;
class QTreeWidget;

namespace configure {

class CCryptoPage : public CEditorPage {
public:
    CCryptoPage();
    ~CCryptoPage() override;

    // One row of the key list.
    static std::string RowText(int index, const kv::pgp::KeyInfo& key);

    void OnChangeKeyID();
    QTreeWidget* KeyList() const { return m_keyList; }

protected:
    bool OnInitDialog() override;

private:
    void FillKeyList();
    void AutoSizeColumns();

    std::unique_ptr<CCrypto> m_crypto;
    QTreeWidget* m_keyList;
};

} // namespace configure
