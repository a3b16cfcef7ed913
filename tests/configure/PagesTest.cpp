// The pages: the check code of the login page, write-through of every edit,
// the Defaults button, the derived switches of the PIT/HL7 page and the
// bits of the debug page.
#include "tests/configure/EditorFixture.h"

#include "configure/AckAndOrderDialog.h"
#include "configure/DebugSettings.h"
#include "configure/FolderDialog.h"
#include "configure/LoginPage.h"
#include "configure/SiteQueues.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

namespace configure::test {
namespace {

// Fixture for the page tests: Load sets the configuration from XML text and File builds that text,
// so each test starts from a known model with its changed mark cleared.
class PagesTest : public EditorFixture {
protected:
    // Every page and every check reads and writes this one shared instance, so what a page stores
    // is what the test sees.
    CConfiguration& Model() { return *CConfiguration::GetInstance(); }
    // The model as read from this text, marked unchanged.
    void Load(const std::string& xml) {
        // The text goes to the configuration file's path first, because ReadXMLConfig reads from
        // that file and not from memory.
        writeFile(kConfigFile, xml);
        // A failed read stops Load here; a fatal gtest assertion inside a helper returns only from
        // the helper.
        ASSERT_TRUE(Model().ReadXMLConfig());
        // Reading the file can mark the model changed; clearing the mark means any later IsDirty
        // result comes from the page alone.
        Model().setDirty(false);
    }
    // Wraps the body in the XML declaration and the root element, with CRLF line ends.
    static std::string File(const std::string& body) {
        return "<?xml version='1.0' ?>\r\n<Kavren>\r\n" + body + "</Kavren>\r\n";
    }
};

// The check code is the site code's byte sum modulo 256: "VELSITE01" gives 637, which is 125;
// "V\xc3\x89L" gives 86+201+76=363, which is 107; the three UTF-8 bytes of the euro sign give
// 226+130+172=528, which is 16.
TEST_F(PagesTest, TheCheckCodeIsTheSiteCodesByteSumModulo256) {
    const struct {
        std::string site;
        std::string expected;
    } cases[] = {
        {"", "0"},
        {"A", "65"},
        {"VELSITE01", std::to_string((86 + 69 + 76 + 83 + 73 + 84 + 69 + 48 + 49) % 256)},
        {std::string(4, '@'), "0"}, // 4 x 64 = 256
        {"\xe9", "233"},            // a byte above 127 counts as its byte value
        {"\xe9\xe9", std::to_string(466 % 256)},
        // The model's UTF-8 letters count as the 8-bit codes they were.
        {"\xc3\xa9", "233"},
        {"V\xc3\x89L", std::to_string((86 + 201 + 76) % 256)},
        // A sign the 8-bit characters did not have counts its UTF-8 bytes.
        {"\xe2\x82\xac", std::to_string((0xe2 + 0x82 + 0xac) % 256)},
    };
    // Streaming the site into the assertion names the failing case in the test output.
    for (const auto& c : cases)
        EXPECT_EQ(CLoginPage::ExpectedCode(c.site), c.expected) << c.site;
}

// Each side counts as the integer it starts with: leading blanks and zeros and a '+' are skipped
// and trailing letters are ignored. Empty or letters-only text counts as 0 and so matches "0".
// "-123" gives -123 and so does not match 123.
TEST_F(PagesTest, CheckCodesCompareAsTheNumbersTheyBeginWith) {
    const struct {
        const char* typed;
        const char* expected;
        bool match;
    } cases[] = {{"123", "123", true},    {"  123", "123", true}, {"0123", "123", true},
                 {"123abc", "123", true}, {"+123", "123", true},  {"124", "123", false},
                 {"", "0", true},         {"abc", "0", true},     {"00", "0", true},
                 {"", "123", false},      {"-123", "123", false}};
    for (const auto& c : cases)
        EXPECT_EQ(CLoginPage::CodesMatch(c.typed, c.expected), c.match)
            << "'" << c.typed << "' against " << c.expected;
}

TEST_F(PagesTest, ARightCodeOpensWritingAndAWrongOneClosesItAgain) {
    Load(File(
        "<Queues>\r\n\t<ClientQueues site=\"VELSITE01\" cmd=\"\" data=\"\" />\r\n</Queues>\r\n"));
    // The page reads the model only in EnsureInitialised, so it has to run before the page is
    // checked.
    CLoginPage login;
    login.EnsureInitialised();
    // The shown site code comes from the site attribute of ClientQueues.
    EXPECT_EQ(login.SiteCode(), "VELSITE01");
    EXPECT_EQ(login.ModeText(), "Read Only");
    EXPECT_TRUE(Model().IsReadOnly());

    // The site code changed elsewhere does not change what is expected.
    const std::string code = CLoginPage::ExpectedCode("VELSITE01");
    Model().setPlainQueue("OTHER");
    // A leading blank and a trailing letter both pass CodesMatch, so this text still counts as the
    // right code.
    login.Edit(2012)->setText(QString::fromStdString(" " + code + "x"));
    login.OnPinEntered();
    EXPECT_FALSE(Model().IsReadOnly());
    EXPECT_EQ(login.ModeText(), "R/W Enabled");
    EXPECT_TRUE(prompts.messages.empty());

    // One more than the right code, for example 126 against 125, fails the check. Read-only mode
    // comes back and one message is shown.
    login.Edit(2012)->setText(QString::number(std::stoi(code) + 1));
    login.OnPinEntered();
    EXPECT_TRUE(Model().IsReadOnly());
    EXPECT_EQ(login.ModeText(), "Read Only");
    EXPECT_EQ(prompts.messages, std::vector<std::string>{"Invalid Code and or checksum"});
}

TEST_F(PagesTest, EveryKeystrokeOnTheQueuesPageReachesTheModel) {
    Load(File("<Hosts primary=\"mq1\" secondary=\"\" cluster=\"\" channel=\"\"/>\r\n"));
    CSiteQueues page;
    page.EnsureInitialised();
    // The Host edit holds the primary attribute of Hosts.
    EXPECT_EQ(page.Edit(1008)->text().toStdString(), "mq1");
    EXPECT_FALSE(Model().IsDirty()) << "filling the page is no change";

    // Each setText writes through to the model at once, so the second text replaces the first.
    page.Edit(1009)->setText("a");
    page.Edit(1009)->setText("ab");
    EXPECT_EQ(Model().getDataQueue(), "ab");
    page.Edit(1009)->clear();
    EXPECT_EQ(Model().getDataQueue(), "");
    // The data queue is back to its empty loaded value, but the changed mark is not worked out
    // again by comparing values.
    EXPECT_TRUE(Model().IsDirty()) << "a change reverted by hand is still a change";

    const struct {
        int id;
        // Pointer to a CKavrenConfig getter; calling it through Model() compiles only because
        // CConfiguration is, or derives from, CKavrenConfig.
        std::string (CKavrenConfig::*get)() const;
    } edits[] = {{1012, &CKavrenConfig::getPlainQueue},
                 {1010, &CKavrenConfig::getCmdQueue},
                 {1016, &CKavrenConfig::getOrdersQueue},
                 {1014, &CKavrenConfig::getHL7AckQueue},
                 {1015, &CKavrenConfig::getServerCmdQueue},
                 {1011, &CKavrenConfig::getAuthQueue},
                 {1008, &CKavrenConfig::getIP},
                 {1007, &CKavrenConfig::getQmgrName}};
    for (const auto& edit : edits) {
        // Each edit gets a text unique to its id, for example "Q1012", so a text that lands in the
        // wrong field shows up.
        page.Edit(edit.id)->setText("Q" + QString::number(edit.id));
        EXPECT_EQ((Model().*edit.get)(), "Q" + std::to_string(edit.id));
    }
    // The edits take no more than the model holds, and cut nothing: a
    // longer text is refused whole, with a word.
    const std::string full(CKavrenConfig::kNameWidth - 1, 'x');
    page.Edit(1009)->setText(QString::fromStdString(full));
    EXPECT_EQ(Model().getDataQueue(), full);
    EXPECT_TRUE(prompts.messages.empty());
    // Sixty characters are over the limit, so the model and the edit both keep the previous text
    // and one prompt is recorded.
    page.Edit(1009)->setText(QString(60, 'y'));
    EXPECT_EQ(Model().getDataQueue(), full);
    EXPECT_EQ(page.Edit(1009)->text().toStdString(), full);
    EXPECT_EQ(prompts.messages.size(), 1u);
}

TEST_F(PagesTest, DefaultsPutTheStandardFoldersIntoPageAndModel) {
    Load(File(
        "<FilePaths>\r\n\t<Results folder=\"d:\\res\" backup=\"d:\\bak\" keep_days=\"3\" />\r\n"
        "\t<DataCopies c1=\"d:\\c1\" c2=\"d:\\c2\" c3=\"\" c4=\"d:\\c4\" />\r\n"
        "\t<DiResults folder=\"d:\\di\" />\r\n</FilePaths>\r\n"
        "<WebServer port=\"80\" timeout=\"10\" folder=\"c:\\w\" default=\"i.html\" "
        "purge=\"21\"/>\r\n"));
    CFolderDialog page;
    page.EnsureInitialised();
    // Edits show the loaded values. The backup folder is stored but kept out of the disabled edit.
    EXPECT_EQ(page.Edit(1060)->text().toStdString(), "d:\\res");
    EXPECT_EQ(page.Edit(1061)->text().toStdString(), "") << "the backup folder is not shown";
    EXPECT_FALSE(page.Edit(1061)->isEnabled());
    EXPECT_EQ(page.Edit(2020)->text().toStdString(), "21");

    // Defaults set the results folder, the DI folder and the purge days, and empty the four copy
    // folders; the backup folder and web purge are left alone.
    page.OnDefaultFoldersBtn();
    EXPECT_EQ(page.Edit(1060)->text().toStdString(), "c:\\tarn5");
    EXPECT_EQ(page.Edit(1066)->text().toStdString(), "c:\\tarn5\\di");
    EXPECT_EQ(page.Edit(2007)->text().toStdString(), "14");
    EXPECT_EQ(page.Edit(2020)->text().toStdString(), "21");
    for (int id = 1062; id <= 1065; ++id)
        EXPECT_TRUE(page.Edit(id)->text().isEmpty()) << id;
    // The defaults reach the model too, not only the edits, and the model is marked changed.
    EXPECT_EQ(Model().getResultsFolder(), "c:\\tarn5");
    EXPECT_EQ(Model().getDiResultsFolder(), "c:\\tarn5\\di");
    EXPECT_EQ(Model().getDaysTillPurge(), 14);
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(Model().getCopy2Folder(n), "") << n;
    EXPECT_EQ(Model().getBackupFolder(), "d:\\bak");
    EXPECT_EQ(Model().getWebContentDaysTillPurge(), 21);
    EXPECT_TRUE(Model().IsDirty());
}

// Purge days are parsed the same way as check codes: "12x" gives 12, "x12" gives 0, "-5" gives -5
// and " 7" gives 7. Both purge edits follow this rule.
TEST_F(PagesTest, PurgeDaysAreTheNumberTheEditBeginsWith) {
    CFolderDialog page;
    page.EnsureInitialised();
    const struct {
        const char* typed;
        int stored;
    } cases[] = {{"3", 3},   {"36", 36}, {"365", 365}, {"", 0},     {"12x", 12},
                 {"x12", 0}, {"-5", -5}, {" 7", 7},    {"999", 999}};
    for (const auto& c : cases) {
        page.Edit(2007)->setText(c.typed);
        EXPECT_EQ(Model().getDaysTillPurge(), c.stored) << c.typed;
        page.Edit(2020)->setText(c.typed);
        EXPECT_EQ(Model().getWebContentDaysTillPurge(), c.stored) << c.typed;
    }
    // A fourth character is refused, not cut off.
    page.Edit(2007)->setText("9999");
    EXPECT_EQ(Model().getDaysTillPurge(), 999);
    EXPECT_EQ(page.Edit(2007)->text().toStdString(), "999");
    EXPECT_EQ(prompts.messages.size(), 1u);
    page.Edit(1063)->setText("e:\\copy2");
    EXPECT_EQ(Model().getCopy2Folder(2), "e:\\copy2");
}

// A folder typed on the page that does not exist is named on the page, for
// as long as it is missing; the model keeps it as typed, so the save is not
// held up, and nothing interrupts the typing. Folders only loaded from the
// file, existing ones and empty ones are not named.
TEST_F(PagesTest, AFolderTypedThatDoesNotExistIsNamedOnThePage) {
    // Only this folder exists, so it and any folder text equal to it are not named.
    makeFolder("c:\\results");
    Load(File("<FilePaths>\r\n\t<Results folder=\"c:\\gone\" keep_days=\"3\" />\r\n"
              "\t<DataCopies c1=\"c:\\gone1\" />\r\n</FilePaths>\r\n"));
    CFolderDialog page;
    page.EnsureInitialised();
    // The missing folders loaded from the file (c:\gone, c:\gone1) are not listed, because they
    // were not typed.
    EXPECT_TRUE(page.MissingFolders().isEmpty()) << "nothing typed yet";
    const struct {
        int id;
        const char* typed;
        std::vector<std::string> named; // what the page names afterwards
    } cases[] = {
        {1060, "c:\\results", {}},
        {1065, "c:\\copy4", {"Copy Folder 4: [c:\\copy4] does not exist."}},
        {1066,
         "c:\\results\\di\\",
         {"Copy Folder 4: [c:\\copy4] does not exist.",
          "DI Results: [c:\\results\\di\\] does not exist."}},
        {1062,
         "",
         {"Copy Folder 4: [c:\\copy4] does not exist.",
          "DI Results: [c:\\results\\di\\] does not exist."}},
        {1065, "C:\\RESULTS\\", {"DI Results: [c:\\results\\di\\] does not exist."}},
        {1066, "c:\\results", {}},
    };
    // Each case types one edit and checks the whole list: one line per missing folder, then the
    // closing sentence when there is any line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        page.Edit(c.id)->setText(c.typed);
        const std::string shown = page.MissingFolders().toStdString();
        std::string expected;
        for (const std::string& line : c.named)
            expected += line + "\n";
        if (!expected.empty())
            expected += "No result is filed while a folder it goes to is missing.";
        EXPECT_EQ(shown, expected);
    }
    // Missing folders are only listed on the page; no message box comes up.
    EXPECT_TRUE(prompts.messages.empty());
    page.Edit(1065)->setText("c:\\copy4");
    EXPECT_EQ(Model().getCopy2Folder(4), "c:\\copy4");
    EXPECT_TRUE(Model().IsDirty());
    // The standard folders were not typed.
    page.OnDefaultFoldersBtn();
    EXPECT_TRUE(page.MissingFolders().isEmpty());
}

// The PIT / HL7 page's switches as the configuration gives them.
struct Derived {
    // Name of the instance; it gives the test name and is also what PrintTo prints.
    const char* name;
    // The strings below go straight into attribute values. The ints are the expected flags, 1 for
    // on.
    const char* hl7Queue;
    const char* genhl7ack;
    const char* ormQueue;
    int hl7Acks, clientAcks, pmsAcks, orders;
};

// The parameterized fixture gives each Derived row the PagesTest helpers.
class DerivedSwitchesTest : public PagesTest, public ::testing::WithParamInterface<Derived> {};

// gtest calls this to print a parameter, so failures show the case name and not raw bytes.
void PrintTo(const Derived& d, std::ostream* out) {
    *out << d.name;
}

// Expected flags: HL7 acks follow a non-empty ack_q. Client acks need that queue and genhl7ack
// true; PMS acks need the queue and genhl7ack false. Orders follow a non-empty orm_q, so genhl7ack
// alone turns nothing on.
TEST_P(DerivedSwitchesTest, FollowTheQueuesWhenThePageOpens) {
    const Derived& d = GetParam();
    Load(File(std::string("<Queues>\r\n\t<HL7Queues ack_q=\"") + d.hl7Queue + "\"  orm_q=\"" +
              d.ormQueue + "\"  client_acks=\"true\"  expiry_acks=\"0\" />\r\n</Queues>\r\n" +
              "<ACKS>\r\n\t<HL7 genhl7ack=\"" + d.genhl7ack + "\" uploadhl7ack=\"true\" />\r\n" +
              "</ACKS>\r\n"));
    CAckAndOrderDialog page;
    page.EnsureInitialised();
    const auto& f = page.GetFlags();
    EXPECT_EQ(f.hl7Acks, d.hl7Acks);
    EXPECT_EQ(f.clientAcks, d.clientAcks);
    EXPECT_EQ(f.pmsAcks, d.pmsAcks);
    EXPECT_EQ(f.orders, d.orders);
    // The controls shown must agree with the flags.
    EXPECT_EQ(page.Check(1019)->isChecked(), d.hl7Acks == 1);
    EXPECT_EQ(page.Radio(1020)->isChecked(), d.clientAcks == 1);
    EXPECT_EQ(page.Radio(1021)->isChecked(), d.pmsAcks == 1);
    EXPECT_EQ(page.Check(1022)->isChecked(), d.orders == 1);
    EXPECT_FALSE(page.Check(2010)->isChecked());
}

// The lambda names each instance after its row, for example
// Configurations/DerivedSwitchesTest.OrdersOnly/...
INSTANTIATE_TEST_SUITE_P(
    Configurations, DerivedSwitchesTest,
    ::testing::Values(Derived{"QueueAndClientAcks", "ACKQ", "true", "", 1, 1, 0, 0},
                      Derived{"QueueAndPmsAcks", "ACKQ", "false", "ORMQ", 1, 0, 1, 1},
                      Derived{"NoQueueButAcksOn", "", "true", "", 0, 0, 0, 0},
                      Derived{"OrdersOnly", "", "false", "ORMQ", 0, 0, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PagesTest, TheHL7SwitchesStoreOnlyWhoMakesTheAcknowledgements) {
    Load(File("<Queues>\r\n\t<HL7Queues ack_q=\"ACKQ\"  orm_q=\"ORMQ\"  client_acks=\"true\"  "
              "expiry_acks=\"0\" />\r\n</Queues>\r\n<ACKS>\r\n\t<HL7 genhl7ack=\"true\" "
              "uploadhl7ack=\"true\" />\r\n</ACKS>\r\n"));
    CAckAndOrderDialog page;
    page.EnsureInitialised();

    // The radio already on selects the other one.
    page.Radio(1020)->click();
    // Going from client to PMS acknowledgements stores false as the HL7 ack state.
    EXPECT_EQ(page.GetFlags().pmsAcks, 1);
    EXPECT_FALSE(page.Radio(1020)->isChecked());
    EXPECT_TRUE(page.Radio(1021)->isChecked());
    EXPECT_FALSE(Model().getHL7AckState());

    // Off clears both radios and stores "N"; on again selects none and
    // stores nothing.
    page.Check(1019)->click();
    EXPECT_FALSE(page.Radio(1020)->isChecked());
    EXPECT_FALSE(page.Radio(1021)->isChecked());
    EXPECT_FALSE(Model().getHL7AckState());
    // With the mark cleared, a clean model after the re-tick shows that ticking the box alone
    // stores nothing.
    Model().setDirty(false);
    page.Check(1019)->click();
    EXPECT_TRUE(page.Check(1019)->isChecked());
    EXPECT_FALSE(page.Radio(1020)->isChecked() || page.Radio(1021)->isChecked());
    EXPECT_FALSE(Model().IsDirty());

    // A radio clicked with the box off ticks the box.
    page.Check(1019)->click();
    page.Radio(1020)->click();
    EXPECT_TRUE(page.Check(1019)->isChecked());
    EXPECT_TRUE(page.Radio(1020)->isChecked());
    EXPECT_TRUE(Model().getHL7AckState());

    // The orders box marks the page only.
    Model().setDirty(false);
    // Both marks are cleared so that each is checked on its own.
    page.SetModified(false);
    page.Check(1022)->click();
    EXPECT_TRUE(page.IsModified());
    EXPECT_FALSE(Model().IsDirty());
    EXPECT_EQ(Model().getOrdersQueue(), "ORMQ");

    // The PIT boxes and the two ack queue edits write through to the model, as the queue edits do.
    page.Check(1017)->click();
    EXPECT_FALSE(Model().getPitAckState());
    page.Check(1018)->click();
    EXPECT_TRUE(Model().getPitUploadAckState());
    page.Edit(2006)->setText("NEWACK");
    EXPECT_EQ(Model().getHL7AckQueue(), "NEWACK");
    page.Edit(2005)->setText("PITQ");
    EXPECT_EQ(Model().getPITAckQueue(), "PITQ");
}

TEST_F(PagesTest, DebugBoxesKeepTheBitsTheyHaveNoBoxFor) {
    Load(File("<Debug level=\"300\" runminimised=\"false\"  deletebatch=\"true\" sec_dll=\"false\" "
              "wait=\"false\" hide=\"true\" />\r\n"));
    CDebugSettings page;
    page.EnsureInitialised();
    // 300 is 0x12C: strings, completion codes and XML.
    for (int id : {1002, 1003, 1005})
        EXPECT_TRUE(page.Check(id)->isChecked()) << id;
    for (int id : {1000, 1001, 1004, 1006, 2016})
        EXPECT_FALSE(page.Check(id)->isChecked()) << id;
    EXPECT_EQ(page.MaskCopy(), 0x12C);

    // Ticking bit 0 gives 0x12C|1 = 0x12D.
    page.Check(1000)->click();
    EXPECT_EQ(Model().getDebugOptions(), 0x12D);
    EXPECT_TRUE(Model().IsDirty());
    EXPECT_FALSE(page.IsModified()) << "debug boxes do not mark the page";
    // Unticking bit 2 takes away 4: 0x12D - 4 = 0x129, and bit 8 is still kept.
    page.Check(1002)->click();
    EXPECT_EQ(Model().getDebugOptions(), 0x129);

    page.OnDbgClear();
    EXPECT_EQ(Model().getDebugOptions(), 0);
    // The boxes read 0 after the clear, yet Select All still keeps the outside bit 8: the result
    // is 0x1FF.
    Model().setDebugOptions(0x100);
    page.OnDbgSelectAll();
    EXPECT_EQ(Model().getDebugOptions(), 0x1FF);
    EXPECT_TRUE(page.Check(2016)->isChecked());
}

TEST_F(PagesTest, ProcessBoxesSwitchOneBitOfTheWindowStatusWordEach) {
    Load(File("<Debug level=\"0\" runminimised=\"false\"  deletebatch=\"true\" sec_dll=\"false\" "
              "wait=\"false\" hide=\"true\" />\r\n"));
    CDebugSettings page;
    page.EnsureInitialised();
    // Each starting state comes from the Debug element: runminimised, wait and sec_dll false;
    // deletebatch and hide true.
    const struct {
        int id;
        int bit;
        bool before;
    } boxes[] = {{1050, CKavrenConfig::kRunMinimised, false},
                 {1051, CKavrenConfig::kWait, false},
                 {1052, CKavrenConfig::kDeleteBatch, true},
                 {1053, CKavrenConfig::kSecurityLibrary, false},
                 {2018, CKavrenConfig::kHide, true}};
    // A click flips both the box and its one bit in the window status word.
    for (const auto& box : boxes) {
        EXPECT_EQ(page.Check(box.id)->isChecked(), box.before) << box.id;
        page.Check(box.id)->click();
        EXPECT_EQ(Model().getWindowStatusWord(box.bit), !box.before) << box.id;
        EXPECT_EQ(page.Check(box.id)->isChecked(), !box.before) << box.id;
    }
    // Process boxes mark the page modified, unlike the debug boxes.
    EXPECT_TRUE(page.IsModified());
}

} // namespace
} // namespace configure::test
