// The crypto page lists every key of the rings in c:\xav\security and
// writes nothing to them.
#include "tests/configure/EditorFixture.h"

#include "configure/CryptoPage.h"
#include "platform/fs/DriveTree.h"
#include "platform/pgp/KeyRing.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTreeWidget>

namespace configure::test {
namespace {

// Fixture for the crypto page tests. It can read back the rows the page lists and load a
// configuration naming one key, so a test can check the rows and the key id against rings built in
// the temporary tree.
class CryptoPageTest : public EditorFixture {
protected:
    // Collects the first-column text of each top-level item in list order, which is the order the
    // page added the rows.
    std::vector<std::string> Rows(const CCryptoPage& page) {
        std::vector<std::string> rows;
        for (int i = 0; i < page.KeyList()->topLevelItemCount(); ++i)
            rows.push_back(page.KeyList()->topLevelItem(i)->text(0).toStdString());
        return rows;
    }
    // A configuration naming the site's key.
    void Load() {
        // A minimal file with only a Crypto section. Its one key id, 0xCAFE0001, is what edit 2019
        // is expected to show. The pass-phrase hash is left empty.
        writeFile(kConfigFile, "<?xml version='1.0' ?>\r\n<Kavren>\r\n<Crypto>\r\n"
                               "\t<Key keyid=\"0xCAFE0001\" p_hash=\"\" />\r\n</Crypto>\r\n"
                               "</Kavren>\r\n");
        // ReadXMLConfig loads the file into the shared instance that the page reads. A failed
        // ASSERT here ends only Load, so the calling test goes on.
        ASSERT_TRUE(CConfiguration::GetInstance()->ReadXMLConfig());
    }
    // Drive-style paths inside the fixture's tree. `host()` turns them into real paths for
    // KeyRing, and readFile and exists take them as they are.
    static constexpr const char* kPublic = "c:\\xav\\security\\pubring.pgp";
    static constexpr const char* kSecret = "c:\\xav\\security\\secring.pgp";
};

TEST_F(CryptoPageTest, RowsAlignTheirFieldsAndNeverCutAUserId) {
    kv::pgp::KeyInfo key;
    key.userId = "Site";
    key.bits = 1024;
    key.longId = "0x0123456789ABCDEF";
    // Index 0 becomes "  0" (three wide). "Site" is padded to sixteen, so twelve blanks plus the
    // five separators give seventeen blanks before "1024 bits".
    EXPECT_EQ(CCryptoPage::RowText(0, key),
              "  0    Site                 1024 bits      0x0123456789ABCDEF");
    key.userId = "A user id longer than sixteen";
    // A 29-character id overflows its sixteen and keeps every character. The five blanks still
    // follow it, so the later columns move right instead of the id being cut. Index 12 becomes "
    // 12".
    EXPECT_EQ(CCryptoPage::RowText(12, key),
              " 12    A user id longer than sixteen     1024 bits      0x0123456789ABCDEF");
    key.userId = std::string(255, 'u');
    // Even a 255-character id appears whole, followed directly by the five blanks and the size.
    EXPECT_NE(CCryptoPage::RowText(1, key).find(key.userId + "     1024 bits"), std::string::npos);
}

TEST_F(CryptoPageTest, RingsWithoutKeysShowTheHeadingOnly) {
    CCryptoPage page;
    page.EnsureInitialised();
    EXPECT_EQ(page.KeyList()->topLevelItemCount(), 0);
    EXPECT_EQ(page.KeyList()->headerItem()->text(0).toStdString(), "Key Details");
    // Column 0 is at least as wide as its header's size hint, so the heading is never cut.
    EXPECT_GE(page.KeyList()->columnWidth(0), page.KeyList()->header()->sectionSizeHint(0));
    // In a fresh tree there is no ring, and initialising the page must not make one.
    EXPECT_FALSE(exists(kPublic)) << "the page created no ring";
}

TEST_F(CryptoPageTest, EveryKeyOfTheRingsGetsARowInRingOrder) {
    std::vector<kv::pgp::KeyInfo> made;
    {
        // The KeyRing object goes out of scope after Commit, before the page opens the same files.
        kv::pgp::KeyRing rings;
        ASSERT_TRUE(rings.Open(host(kPublic), host(kSecret)));
        for (const char* name : {"Velmoor Site", "Laboratory Server", "Third"}) {
            kv::pgp::KeyInfo key;
            ASSERT_TRUE(rings.Generate(name, "pass", &key, 1024));
            made.push_back(key);
        }
        ASSERT_TRUE(rings.Commit());
    }
    // Byte copies taken before the page exists, compared at the end to show the page wrote
    // nothing.
    const std::string publicBefore = readFile(kPublic), secretBefore = readFile(kSecret);
    Load();

    CCryptoPage page;
    page.EnsureInitialised();
    const std::vector<std::string> rows = Rows(page);
    // One row per generated key, and no more.
    ASSERT_EQ(rows.size(), 3u);
    // Spelled out here rather than made by the page's own formatting: the
    // index in three, four blanks, the user id in sixteen, five blanks, the
    // size, and the key id right-aligned in twenty.
    const char* const expected[] = {"  0    Velmoor Site         1024 bits      ",
                                    "  1    Laboratory Server     1024 bits      ",
                                    "  2    Third                1024 bits      "};
    for (size_t i = 0; i < made.size(); ++i) {
        // An eighteen-character id in a twenty-wide field means two of the six blanks ending each
        // prefix are padding. "Laboratory Server" (17) overflows sixteen, so only the five
        // separators follow it, against nine after "Velmoor Site" (12).
        ASSERT_EQ(made[i].longId.size(), 18u) << "0x and sixteen digits";
        EXPECT_EQ(rows[i], expected[i] + made[i].longId);
    }
    // Edit 2019 shows the key id read by Load, not any key from the rings.
    EXPECT_EQ(page.Edit(2019)->text().toStdString(), "0xCAFE0001");

    // Typing a key id stores nothing and changes nothing.
    CConfiguration::GetInstance()->setDirty(false);
    // The dirty flag was cleared just above, so IsDirty below reflects only these setText calls.
    // The model keeps the loaded id.
    page.Edit(2019)->setText("0xDEADBEEF");
    EXPECT_EQ(CConfiguration::GetInstance()->getKeyID(), "0xCAFE0001");
    EXPECT_FALSE(CConfiguration::GetInstance()->IsDirty());
    page.Edit(2019)->setText(QString(40, '1'));
    // Forty characters set, thirty-two kept: the edit's length limit cuts text set in code as well
    // as typed text.
    EXPECT_EQ(page.Edit(2019)->text().size(), 32);
    // Neither ring changed by a single byte after the page was opened and edited.
    EXPECT_EQ(readFile(kPublic), publicBefore);
    EXPECT_EQ(readFile(kSecret), secretBefore);
}

} // namespace
} // namespace configure::test
