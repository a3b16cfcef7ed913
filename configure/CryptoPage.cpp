/*
 * Shows the configured key ID in an edit and lists the keys of the CCrypto key set in a one-column
 * tree. The constructor builds the controls and makes the CCrypto object the page owns.
 * OnInitDialog fills both controls. Each row is fixed-width text in a monospace font, so its
 * fields line up as columns.
 */
#include "configure/CryptoPage.h"

#include "common/Crypto.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTreeWidget>

#include <cstdio>
#include <vector>

namespace configure {

CCryptoPage::CCryptoPage()
    : CEditorPage(135, "Crypto", 371, 170), m_crypto(std::make_unique<CCrypto>()) {
    AddLabel("Key ID:", 10, 17, 50, 8, true);
    AddEdit(
        2019, 65, 14, 150, 14, 32, [this] { OnChangeKeyID(); }, Holds::Free);
    AddLabel("Available Keys:", 5, 40, 55, 8, true);
    m_keyList = new QTreeWidget(this);
    m_keyList->setRootIsDecorated(false);
    m_keyList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_keyList->setGeometry(DluX(65), DluY(40), DluX(295), DluY(120));
    m_keyList->setObjectName("1067");
    QFont fixed(QStringLiteral("Monospace"));
    fixed.setStyleHint(QFont::TypeWriter);
    m_keyList->setFont(fixed);
}

CCryptoPage::~CCryptoPage() {
    m_crypto.reset();
    Log().Object("~CCryptoPage()");
}

std::string CCryptoPage::RowText(int index, const kv::pgp::KeyInfo& key) {
    // The first call only measures the row, and the second writes it into a buffer with room for
    // the terminator, which the returned string leaves out. A user ID longer than 16 characters
    // widens the row rather than being cut.
    const int size = std::snprintf(nullptr, 0, "%3d    %-16s     %4u bits    %20s", index,
                                   key.userId.c_str(), key.bits, key.longId.c_str());
    std::vector<char> row(static_cast<size_t>(size) + 1);
    std::snprintf(row.data(), row.size(), "%3d    %-16s     %4u bits    %20s", index,
                  key.userId.c_str(), key.bits, key.longId.c_str());
    return std::string(row.data(), static_cast<size_t>(size));
}

bool CCryptoPage::OnInitDialog() {
    Log().Func("CCryptoPage::OnInitDialog()");
    ShowText(2019, Config()->getKeyID());
    // Cleared so that opening the page again does not repeat the rows.
    m_keyList->clear();
    m_keyList->setColumnCount(1);
    m_keyList->setHeaderLabels({QStringLiteral("Key Details")});
    m_keyList->header()->setDefaultAlignment(Qt::AlignLeft);
    m_keyList->setColumnWidth(0, 50);
    FillKeyList();
    return true;
}

void CCryptoPage::FillKeyList() {
    Log().VDebug("Col Count [%l]", m_keyList->columnCount());
    // Rings that could not be opened list nothing; the wrapper has logged why.
    std::vector<kv::pgp::KeyInfo> keys;
    if (m_crypto->getSubSystemStatus())
        keys = m_crypto->getKeySet().Keys();
    // Rows are numbered from 0 in the order Keys returns them. Because %3d pads on the left, "  9"
    // sorts before " 10", and text order matches number order up to 999.
    int index = 0;
    for (const kv::pgp::KeyInfo& key : keys) {
        auto* item = new QTreeWidgetItem(m_keyList);
        item->setText(0, FromModel(RowText(index++, key)));
    }
    // The list shows its rows sorted by text, as the index at their head
    // orders them.
    m_keyList->sortItems(0, Qt::AscendingOrder);
    AutoSizeColumns();
}

void CCryptoPage::AutoSizeColumns() {
    QHeaderView* header = m_keyList->header();
    if (!header)
        return;
    // Repaints are held off while each column is resized, and turned back on afterwards.
    m_keyList->setUpdatesEnabled(false);
    for (int c = 0; c < m_keyList->columnCount(); ++c) {
        m_keyList->resizeColumnToContents(c);
        const int contents = m_keyList->columnWidth(c);
        // The wider of contents and heading wins, so the "Key Details" heading is never cut.
        const int heading = header->sectionSizeHint(c);
        m_keyList->setColumnWidth(c, std::max(contents, heading));
    }
    m_keyList->setUpdatesEnabled(true);
}

void CCryptoPage::OnChangeKeyID() {
    Log().Func("OnChangeKeyID()");
}

} // namespace configure
