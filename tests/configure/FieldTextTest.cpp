// What a user types reaches the file in the encoding the client reads it
// in, and what the file holds is shown as it is: accented letters and
// signs, values wider than their edit, characters the file cannot carry,
// and a file that cannot be read at all.
#include "tests/configure/EditorFixture.h"

#include "configure/MainSheet.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <functional>
#include <memory>
#include <unistd.h>

namespace configure::test {
namespace {

using Build = CConfiguration::Build;
using Getter = std::function<std::string(CKavrenConfig&)>;

// Types the text key by key into the edit, at its cursor.
void Type(QLineEdit* edit, const QString& text) {
    // toUcs4 yields one code point per step, so a sign beyond the first plane (two UTF-16 units)
    // is sent as a single key event. The line edit inserts the event's text at its cursor.
    for (char32_t c : text.toUcs4()) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier,
                        QString::fromUcs4(&c, 1));
        QApplication::sendEvent(edit, &press);
    }
}

// Press only, with no release. The edit acts on the press, which is enough for Backspace.
void Key(QLineEdit* edit, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(edit, &press);
}

// Pastes the text at the edit's cursor as the user's paste command does.
void Paste(QLineEdit* edit, const QString& text) {
    // This overwrites the process clipboard. paste goes through the same insertion path as the
    // user's paste command.
    QApplication::clipboard()->setText(text);
    edit->paste();
}

class FieldTextTest : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        // Each test starts from the full reference file. A sheet built later reads it on
        // construction.
        writeFile(kConfigFile, FullFixture());
    }
    // The shared instance the sheet's pages edit and save.
    static CConfiguration& Model() { return *CConfiguration::GetInstance(); }
    // The page of the sheet that holds the control.
    static CEditorPage* PageOf(CMainSheet& sheet, int id) {
        // Pages are initialised in order until one owns the edit id, so earlier pages get
        // initialised too. An unknown id gives null.
        for (int i = 0; i < sheet.GetPageCount(); ++i) {
            CEditorPage* page = sheet.GetPage(i);
            page->EnsureInitialised();
            if (page->Edit(id))
                return page;
        }
        return nullptr;
    }
    static QLineEdit* EditOf(CMainSheet& sheet, int id) {
        sheet.show();
        CEditorPage* page = PageOf(sheet, id);
        if (!page)
            return nullptr;
        // Makes the owning page current before its edit is handed back for typing or pasting.
        sheet.SetActivePage(page);
        return page->Edit(id);
    }
    // The file as the client's reader finds it after the menu's Save.
    std::unique_ptr<CConfiguration> SaveAndReadAsClient(CMainSheet& sheet) {
        // Saves through the menu command, then reads the result with the client's build, which
        // applies its own field widths. A read failure prints the reader's error.
        sheet.OnCommand(ID_SAVE, 0);
        auto client = std::make_unique<CConfiguration>(Build::Client);
        EXPECT_TRUE(client->read()) << client->getReadError();
        return client;
    }
};

struct Typed {
    const char* name;
    int id;
    const char* text; // UTF-8
    Getter get;
};

TEST_F(FieldTextTest, EveryTypedCharacterReachesTheClientAsTyped) {
    // Each case's text is UTF-8 with letters of two, three and four bytes: é, €, 日本 and a sign
    // outside the first plane.
    const Typed cases[] = {
        {"accent in the results folder", 1060, "c:\\r\xc3\xa9sultats",
         [](CKavrenConfig& c) { return c.getResultsFolder(); }},
        {"euro sign in a copy folder", 1062, "c:\\co\xe2\x82\xacpies",
         [](CKavrenConfig& c) { return c.getCopy2Folder(1); }},
        {"three-byte letters in the DI folder", 1066, "c:\\\xe6\x97\xa5\xe6\x9c\xac",
         [](CKavrenConfig& c) { return c.getDiResultsFolder(); }},
        {"a sign beyond the first plane", 1065, "c:\\\xf0\x9f\x93\x81 lab",
         [](CKavrenConfig& c) { return c.getCopy2Folder(4); }},
        {"capital accent in the site code", 1012, "V\xc3\x89LSITE01",
         [](CKavrenConfig& c) { return c.getPlainQueue(); }},
        {"accent in the primary host", 1008, "mq-\xc3\xa9.lab",
         [](CKavrenConfig& c) { return c.getIP(); }},
        {"euro sign in the PIT ack queue", 2005, "PIT\xe2\x82\xac",
         [](CKavrenConfig& c) { return c.getPITAckQueue(); }},
    };
    CMainSheet sheet;
    for (const Typed& c : cases) {
        QLineEdit* edit = EditOf(sheet, c.id);
        ASSERT_NE(edit, nullptr) << c.name;
        // Cleared first, so the typed text replaces the fixture's value rather than extending it.
        edit->clear();
        Type(edit, QString::fromUtf8(c.text));
        EXPECT_EQ(edit->text().toStdString(), c.text) << c.name;
    }
    const auto client = SaveAndReadAsClient(sheet);
    // No message means no typed character was refused.
    EXPECT_TRUE(prompts.messages.empty());
    for (const Typed& c : cases)
        EXPECT_EQ(c.get(*client), c.text) << c.name;
}

TEST_F(FieldTextTest, TheClientsOwnTextsAreShownAsTheFileHoldsThem) {
    {
        // The client writes its own non-ASCII values and goes out of scope before the sheet reads
        // the file.
        CConfiguration client(Build::Client);
        ASSERT_TRUE(client.read());
        client.setResultsFolder("c:\\r\xc3\xa9sultats");
        client.setHL7AckQueue("ACK\xe2\x82\xac");
        client.setIP("h\xc3\xb4te");
        ASSERT_TRUE(client.write());
    }
    CMainSheet sheet;
    const struct {
        int id;
        const char* shown;
    } cases[] = {{1060, "c:\\r\xc3\xa9sultats"},
                 {1014, "ACK\xe2\x82\xac"},
                 {2006, "ACK\xe2\x82\xac"},
                 {1008, "h\xc3\xb4te"}};
    for (const auto& c : cases) {
        QLineEdit* edit = EditOf(sheet, c.id);
        ASSERT_NE(edit, nullptr) << c.id;
        EXPECT_EQ(edit->text().toStdString(), c.shown) << c.id;
    }
    EXPECT_FALSE(Model().IsDirty()) << "showing a text is no change";
}

TEST_F(FieldTextTest, AValueWiderThanItsEditIsShownWholeAndKeptUntilEdited) {
    std::string fixture = FullFixture();
    // `keep_days="14"` is fourteen bytes and `purge="30"` is ten. Both are replaced with values of
    // four characters.
    fixture.replace(fixture.find("keep_days=\"14\""), 14, "keep_days=\"1000\"");
    fixture.replace(fixture.find("purge=\"30\""), 10, "purge=\"-100\"");
    writeFile(kConfigFile, fixture);
    CMainSheet sheet;
    QLineEdit* days = EditOf(sheet, 2007);
    QLineEdit* webDays = EditOf(sheet, 2020);
    ASSERT_TRUE(days && webDays);
    EXPECT_EQ(days->text().toStdString(), "1000");
    EXPECT_EQ(webDays->text().toStdString(), "-100");

    // It may not grow.
    days->end(false);
    // Typing at the end is refused: "1000" is already over the edit's limit.
    Type(days, "5");
    EXPECT_EQ(days->text().toStdString(), "1000");
    EXPECT_EQ(Model().getDaysTillPurge(), 1000);

    // Changes elsewhere leave it as it is.
    EditOf(sheet, 1060)->setText("c:\\other");
    {
        // A change to another field and a save keep the wide value, so 1000 reaches the client.
        const auto client = SaveAndReadAsClient(sheet);
        EXPECT_EQ(client->getDaysTillPurge(), 1000);
        EXPECT_EQ(client->getResultsFolder(), "c:\\other");
    }
    // The web purge days are checked with the editor's build, because the client's build drops the
    // WebServer element.
    CConfiguration editor(Build::Editor);
    ASSERT_TRUE(editor.ReadXMLConfig());
    EXPECT_EQ(editor.getWebContentDaysTillPurge(), -100);

    // Shortened, it keeps to the edit's limit again.
    days->end(false);
    // Backspace gives "100", which fits, so the model takes it. A further "7" is refused, so three
    // characters is the limit.
    Key(days, Qt::Key_Backspace);
    EXPECT_EQ(days->text().toStdString(), "100");
    EXPECT_EQ(Model().getDaysTillPurge(), 100);
    Type(days, "7");
    EXPECT_EQ(days->text().toStdString(), "100");
    EXPECT_EQ(Model().getDaysTillPurge(), 100);
}

// What the issue met: a 42-character host and a 141-character results
// folder were cut to 31 and 127 by a save for a change elsewhere.
TEST_F(FieldTextTest, ATextLongerThanItsFieldIsShownWholeAndSavedUnlessTheUserChangesIt) {
    // A 42-character host over a 31-byte field. A results folder of 3 + 138 = 141 over 127. A copy
    // folder of 133, and an ack queue of 17 + 40 = 57 over 47.
    const std::string host = "mq1.lab.example.practice-networks.internal";
    const std::string results = "c:\\" + std::string(138, 'r');
    const std::string copy = "c:\\" + std::string(130, 'k');
    const std::string ack = "VELSITE01.HL7ACK." + std::string(40, 'A');
    std::string fixture = FullFixture();
    const std::pair<std::string, std::string> values[] = {
        {"primary=\"mq1.lab.example\"", "primary=\"" + host + "\""},
        {"folder=\"c:\\tarn5\"", "folder=\"" + results + "\""},
        {"c1=\"c:\\copy1\"", "c1=\"" + copy + "\""},
        {"ack_q=\"VELSITE01.HL7ACK\"", "ack_q=\"" + ack + "\""},
    };
    // Each replacement acts on the first occurrence of its exact attribute text in the fixture.
    for (const auto& [from, to] : values)
        fixture.replace(fixture.find(from), from.size(), to);
    ASSERT_EQ(host.size(), 42u);
    ASSERT_EQ(results.size(), 141u);
    writeFile(kConfigFile, fixture);

    const struct {
        const char* name;
        int id;
        std::string whole;
        std::string shorter; // what the user puts in its place
        Getter get;
    } cases[] = {
        {"host", 1008, host, "mq2.lab.example", [](CKavrenConfig& c) { return c.getIP(); }},
        {"results folder", 1060, results, "c:\\results",
         [](CKavrenConfig& c) { return c.getResultsFolder(); }},
        {"copy folder", 1062, copy, "c:\\copies",
         [](CKavrenConfig& c) { return c.getCopy2Folder(1); }},
        {"HL7 ack queue", 1014, ack, "VELSITE01.ACK",
         [](CKavrenConfig& c) { return c.getHL7AckQueue(); }},
    };
    CMainSheet sheet;
    for (const auto& c : cases) {
        QLineEdit* edit = EditOf(sheet, c.id);
        ASSERT_NE(edit, nullptr) << c.name;
        EXPECT_EQ(edit->text().toStdString(), c.whole) << c.name << ": shown whole";
    }
    // The same long ack queue shows whole on the PIT / HL7 page.
    EXPECT_EQ(EditOf(sheet, 2006)->text().toStdString(), ack) << "the PIT / HL7 page too";

    // A change elsewhere: the long texts are saved as the file had them.
    EditOf(sheet, 1009)->setText("CHANGED.DATA");
    // The expected file is the fixture with only the 14-byte data queue name changed. The byte
    // comparison proves the four long values were written unchanged.
    sheet.OnCommand(ID_SAVE, 0);
    EXPECT_TRUE(prompts.messages.empty());
    std::string expected = fixture;
    expected.replace(expected.find("VELSITE01.DATA"), 14, "CHANGED.DATA");
    EXPECT_EQ(readFile(kConfigFile), expected);

    // A change that leaves the text too long is refused with a word, and
    // the whole text stays; one that fits is taken.
    for (const auto& c : cases) {
        QLineEdit* edit = EditOf(sheet, c.id);
        prompts.messages.clear();
        edit->end(false);
        // One Backspace still leaves each text over its field (the host at 41 of 31, for example).
        // The edit goes back to the whole text, the model keeps it and exactly one message is
        // shown.
        Key(edit, Qt::Key_Backspace);
        EXPECT_EQ(edit->text().toStdString(), c.whole) << c.name;
        EXPECT_EQ(c.get(Model()), c.whole) << c.name;
        ASSERT_EQ(prompts.messages.size(), 1u) << c.name;
        EXPECT_NE(prompts.messages[0].find("longer than this field holds"), std::string::npos);
        // Appending by paste is refused in the same way.
        Paste(edit, "x");
        EXPECT_EQ(c.get(Model()), c.whole) << c.name << ": a paste is refused as well";

        // Replacing the whole text with one that fits is taken by both the edit and the model.
        edit->selectAll();
        Paste(edit, QString::fromStdString(c.shorter));
        EXPECT_EQ(edit->text().toStdString(), c.shorter) << c.name;
        EXPECT_EQ(c.get(Model()), c.shorter) << c.name;
    }
    const auto client = SaveAndReadAsClient(sheet);
    for (const auto& c : cases)
        EXPECT_EQ(c.get(*client), c.shorter) << c.name;
}

TEST_F(FieldTextTest, AnEditTakesNoMoreBytesThanItsSettingHolds) {
    std::string accents;
    // Sixty-one é letters are 122 bytes. With "c:\\" and "x" the folder holds 126 of its 127
    // bytes, yet only 65 characters.
    for (int i = 0; i < 61; ++i)
        accents += "\xc3\xa9";
    const struct {
        const char* name;
        int id;
        // One byte under each limit: the folder at 126 of 127, the queue at 46 of 47, the host at
        // 30 of 31.
        std::string start; // fills the setting but for one byte
        const char* refused;
        const char* taken;
        Getter get;
    } cases[] = {
        {"folder", 1060, "c:\\" + accents + "x", "\xc3\xa9", "a",
         [](CKavrenConfig& c) { return c.getResultsFolder(); }},
        {"queue", 1009, std::string(46, 'Q'), "\xe2\x82\xac", "Z",
         [](CKavrenConfig& c) { return c.getDataQueue(); }},
        {"host", 1008, std::string(30, 'h'), "\xc3\xa9", "9",
         [](CKavrenConfig& c) { return c.getIP(); }},
    };
    CMainSheet sheet;
    for (const auto& c : cases) {
        QLineEdit* edit = EditOf(sheet, c.id);
        ASSERT_NE(edit, nullptr) << c.name;
        edit->setText(QString::fromStdString(c.start));
        // setText reaches the model at once, so the starting text is already stored.
        ASSERT_EQ(c.get(Model()), c.start) << c.name;
        prompts.messages.clear();

        edit->end(false);
        // One more é (two bytes) would make 128, and € (three bytes) would make 49. The limit
        // counts UTF-8 bytes, so both are refused even with a byte left.
        Type(edit, QString::fromUtf8(c.refused));
        EXPECT_EQ(edit->text().toStdString(), c.start) << c.name << ": the field shows the model";
        EXPECT_EQ(c.get(Model()), c.start) << c.name;
        ASSERT_EQ(prompts.messages.size(), 1u) << c.name;
        EXPECT_NE(prompts.messages[0].find("longer than this field holds"), std::string::npos);

        // A one-byte letter fills the field exactly and adds no second message.
        Type(edit, QString::fromUtf8(c.taken));
        EXPECT_EQ(c.get(Model()), c.start + c.taken) << c.name;
        EXPECT_EQ(edit->text().toStdString(), c.start + c.taken) << c.name;
        EXPECT_EQ(prompts.messages.size(), 1u) << c.name;
    }
    const auto client = SaveAndReadAsClient(sheet);
    for (const auto& c : cases)
        EXPECT_EQ(c.get(*client), c.start + c.taken) << c.name;
}

TEST_F(FieldTextTest, APastedControlCharacterIsRefusedAtTheField) {
    const struct {
        const char* name;
        int id;
        const char* before;
        Getter get;
    } cases[] = {
        {"results folder", 1060, "c:\\tarn5",
         [](CKavrenConfig& c) { return c.getResultsFolder(); }},
        {"data queue", 1009, "VELSITE01.DATA", [](CKavrenConfig& c) { return c.getDataQueue(); }},
        {"host", 1008, "mq1.lab.example", [](CKavrenConfig& c) { return c.getIP(); }},
        {"HL7 ack queue", 2006, "VELSITE01.HL7ACK",
         [](CKavrenConfig& c) { return c.getHL7AckQueue(); }},
        {"purge days", 2007, "14",
         [](CKavrenConfig& c) { return std::to_string(c.getDaysTillPurge()); }},
    };
    // A character the file cannot carry at all, and those it could carry
    // as references but that no one-line setting means: a tab, line breaks
    // (a host copied with its line end).
    const char* pasted[] = {"x\x01y", "\t", "1\n", "\r", "\r\n", "\xe2\x80\xa8"};
    CMainSheet sheet;
    for (const auto& c : cases) {
        QLineEdit* edit = EditOf(sheet, c.id);
        ASSERT_NE(edit, nullptr) << c.name;
        for (const char* text : pasted) {
            prompts.messages.clear();
            edit->end(false);
            Paste(edit, QString::fromUtf8(text));
            // After each refusal the edit and the model still hold the starting text, and exactly
            // one message names a control character.
            EXPECT_EQ(edit->text().toStdString(), c.before) << c.name << " + " << text;
            EXPECT_EQ(c.get(Model()), c.before) << c.name << " + " << text;
            ASSERT_EQ(prompts.messages.size(), 1u) << c.name << " + " << text;
            EXPECT_NE(prompts.messages[0].find("control character"), std::string::npos) << c.name;
        }
        // The field goes on working.
        Paste(edit, "2");
        EXPECT_EQ(c.get(Model()), std::string(c.before) + "2") << c.name;
    }
    // What the issue met: a host pasted with its line break.
    QLineEdit* host = EditOf(sheet, 1008);
    host->selectAll();
    // The whole selection would be replaced, but the line break refuses the paste entirely. The
    // host keeps "mq1.lab.example2" from the loop above.
    Paste(host, "127.0.0.1\n");
    EXPECT_EQ(Model().getIP(), "mq1.lab.example2");

    const auto client = SaveAndReadAsClient(sheet);
    for (const auto& c : cases)
        EXPECT_EQ(c.get(*client), std::string(c.before) + "2") << c.name;
    const std::string file = readFile(kConfigFile);
    // The saved file holds no character reference for a tab, LF or CR, nor any hexadecimal
    // reference at all, so nothing pasted got through.
    for (const char* reference : {"&#9;", "&#10;", "&#13;", "&#x"})
        EXPECT_EQ(file.find(reference), std::string::npos) << reference;
}

TEST_F(FieldTextTest, AFileThatCannotBeReadIsNeitherShownNorWrittenOver) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"a Latin-1 letter",
         "<?xml version='1.0' ?>\r\n<Kavren>\r\n<FilePaths>\r\n"
         "\t<Results folder=\"c:\\r\xe9sultats\" backup=\"\" keep_days=\"14\" />"
         "\r\n</FilePaths>\r\n</Kavren>\r\n"},
        {"cut short", FullFixture().substr(0, 300)},
        {"not XML", "KavrenConfig\x01\x02\x03"},
    };
    for (const auto& c : cases) {
        writeFile(kConfigFile, c.text);
        prompts.messages.clear();
        CMainSheet sheet;
        // Building the sheet reads the file and gives exactly one message and no dialog.
        ASSERT_EQ(prompts.messages.size(), 1u) << c.name;
        EXPECT_NE(prompts.messages[0].find("c:\\xav\\config\\KavrenConfig.xml cannot be read: "),
                  std::string::npos)
            << c.name << ": " << prompts.messages[0];
        EXPECT_TRUE(prompts.shown.empty()) << c.name;

        // The sheet is never shown: a modal loop that did start is ended
        // at once, and counted.
        bool shown = false;
        // Records visibility once a modal loop runs and ends it with done(0), so DoModal returns
        // even if it started a loop.
        QTimer::singleShot(0, &sheet, [&] {
            shown = sheet.isVisible();
            sheet.done(0);
        });
        sheet.DoModal();
        // Handles events still queued after the loop has ended.
        QApplication::processEvents();
        EXPECT_FALSE(shown) << c.name;
        EXPECT_TRUE(sheet.IsClosed()) << c.name;

        // Nothing writes over the file: neither Save nor leaving.
        sheet.OnCommand(ID_SAVE, 0);
        sheet.OnCommand(ID_EXIT, 0);
        sheet.close();
        EXPECT_EQ(readFile(kConfigFile), c.text) << c.name;
    }
}

// The parser decodes ahead of its reading and placed a byte that is not
// UTF-8 on the first line, wherever it stood.
TEST_F(FieldTextTest, TheReasonAFileCannotBeReadNamesTheLineAndColumnOfTheFault) {
    // Replaces the first occurrence only. `with` applies it to a fresh copy of the full fixture.
    const auto swap = [](std::string text, const std::string& from, const std::string& to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const auto with = [&](const std::string& from, const std::string& to) {
        return swap(FullFixture(), from, to);
    };
    // A raw "<" inside an attribute value breaks well-formedness without any encoding fault.
    const std::string syntaxFault = with("folder=\"c:\\tarn5\"", "folder=\"c:\\r<\"");
    const struct {
        const char* name;
        std::string text;
        const char* where;
    } cases[] = {
        {"a Latin-1 letter on line 15", with("folder=\"c:\\tarn5\"", "folder=\"c:\\r\xe9sultats\""),
         " line 15 column 23: the byte 0xE9 is not part of a UTF-8 character"},
        {"a stray byte after a two-byte letter",
         with("site=\"VELSITE01\"", "site=\"\xc3\xa9VEL\x80\""),
         " line 5 column 26: the byte 0x80 "},
        {"a letter cut short", with("VELSITE01.PITACK", "PIT\xe2\x82"),
         " line 20 column 61: the byte 0xE2 "},
        {"a surrogate's code", with("VELSITE01.CMD", "\xed\xa0\x80"),
         " line 5 column 38: the byte 0xED "},
        {"a well-formedness fault: the parser's own place", syntaxFault, " line 15 column "},
        {"another encoding declared: the parser's own place",
         swap(swap(syntaxFault, "<?xml version='1.0' ?>",
                   "<?xml version='1.0' encoding='ISO-8859-1' ?>"),
              "VELSITE01.CMD", "VEL\xe9SITE"),
         " line 15 column "},
    };
    for (const auto& c : cases) {
        writeFile(kConfigFile, c.text);
        prompts.messages.clear();
        CMainSheet sheet;
        ASSERT_EQ(prompts.messages.size(), 1u) << c.name;
        const std::string& message = prompts.messages[0];
        // The place of the fault follows the file's path in the message.
        EXPECT_NE(message.find(std::string("cannot be read: c:\\xav\\config\\KavrenConfig.xml") +
                               c.where),
                  std::string::npos)
            << c.name << ": " << message;
        // The same line and column are also written to the log folder.
        EXPECT_NE(LogText().find(c.where), std::string::npos) << c.name;
    }
}

TEST_F(FieldTextTest, AMissingFileOpensTheSheetOnTheInitialValues) {
    // With no file at all there is nothing to refuse. The sheet opens on empty values without a
    // message, and Save creates the file.
    ASSERT_EQ(::unlink(host(kConfigFile).c_str()), 0);
    CMainSheet sheet;
    EXPECT_TRUE(prompts.messages.empty());
    EXPECT_FALSE(sheet.IsClosed());
    QLineEdit* folder = EditOf(sheet, 1060);
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->text().isEmpty());
    folder->setText("c:\\first");
    sheet.OnCommand(ID_SAVE, 0);
    EXPECT_NE(readFile(kConfigFile).find("folder=\"c:\\first\""), std::string::npos);
}

} // namespace
} // namespace configure::test
