// The editor's build of the configuration file: its element set byte for
// byte, what a round trip through the client's build keeps and drops, and
// a save that the file system refuses.
#include "tests/configure/EditorFixture.h"

#include "common/Configuration.h"
#include "tests/support/OtherAccount.h"

#include <filesystem>
#include <pwd.h>

#include <sys/stat.h>
#include <unistd.h>

namespace configure::test {
namespace {

using Build = CConfiguration::Build;

// Every value the editor writes, set as the pages set them.
void FillModel(CKavrenConfig& m) {
    m.setPlainQueue("VELSITE01");
    m.setCmdQueue("VELSITE01.CMD");
    m.setDataQueue("VELSITE01.DATA");
    m.setAuthQueue("SVR.AUTH");
    m.setServerCmdQueue("SVR.CMD");
    m.setHL7AckQueue("VELSITE01.HL7ACK");
    m.setHL7OrmQueue("VELSITE01.ORM");
    m.setHL7AckState("Y");
    m.setKeyID("0x1A2B3C4D");
    m.setPassPhrase("phrase-hash");
    m.setServerPubKeyID("0x5E6F7A8B");
    m.setResultsFolder("c:\\tarn5");
    m.setBackupFolder("c:\\tarn5\\backup");
    m.setDaysTillPurge(14);
    for (int n = 1; n <= 4; ++n)
        m.setCopy2Folder(n, "c:\\copy" + std::to_string(n));
    m.setDiResultsFolder("c:\\tarn5\\di");
    m.setPitAckState("Y");
    m.setPitUploadAckState("N");
    m.setPITAckQueue("VELSITE01.PITACK");
    m.clearDebugOptions();
    m.setDebugOptions(300);
    m.setWindowStatusWord(CKavrenConfig::kRunMinimised, 1);
    m.setWindowStatusWord(CKavrenConfig::kDeleteBatch, 1);
    m.setWindowStatusWord(CKavrenConfig::kSecurityLibrary, 0);
    m.setWindowStatusWord(CKavrenConfig::kWait, 0);
    m.setWindowStatusWord(CKavrenConfig::kHide, 1);
    m.setIP("mq1.lab.example");
    m.setIP2("mq2.lab.example");
    m.setWebServerParameters(8080, 10, "c:\\web", "index.html");
    m.setWebContentDaysTillPurge(30);
}

class EditorWriterTest : public EditorFixture {
protected:
    static std::string OverlongFixture();
    static std::pair<size_t, size_t> ValueSpan(const std::string& text, const std::string& element,
                                               const std::string& attribute);
    static std::string SetValue(std::string text, const std::string& element,
                                const std::string& attribute, const std::string& value);
};

TEST_F(EditorWriterTest, AFullModelGivesTheEditorsFileByteForByte) {
    CConfiguration editor(Build::Editor);
    FillModel(editor);
    ASSERT_TRUE(editor.write()) << editor.getWriteError();
    EXPECT_EQ(readFile(kConfigFile), FullFixture());
    // Written in the editor's thirteen pieces, WebServer among them.
    EXPECT_EQ(editor.ConfigPieces().size(), 13u);
}

TEST_F(EditorWriterTest, ReadingTheEditorsFileAndSavingItGivesTheSameBytes) {
    writeFile(kConfigFile, FullFixture());
    CConfiguration editor(Build::Editor);
    ASSERT_TRUE(editor.ReadXMLConfig());
    ASSERT_TRUE(editor.write());
    EXPECT_EQ(readFile(kConfigFile), FullFixture());
}

// Where the value of an element's attribute stands in the text.
std::pair<size_t, size_t> EditorWriterTest::ValueSpan(const std::string& text,
                                                      const std::string& element,
                                                      const std::string& attribute) {
    const size_t start = text.find(attribute + "=\"", text.find(element)) + attribute.size() + 2;
    return {start, text.find('"', start) - start};
}

std::string EditorWriterTest::SetValue(std::string text, const std::string& element,
                                       const std::string& attribute, const std::string& value) {
    const auto [start, length] = ValueSpan(text, element, attribute);
    return text.replace(start, length, value);
}

// The editor's file with every text longer than the model's field for it:
// hosts (31 bytes), queues (47), key ids and the pass phrase (127, the
// server's key id 31), folders (127, the backup folder too). A cut in the
// middle of a two-byte letter is among them.
std::string EditorWriterTest::OverlongFixture() {
    const struct {
        const char* element;
        const char* attribute;
        size_t length;
    } values[] = {
        {"<ClientQueues", "site", 60}, {"<ClientQueues", "cmd", 48},  {"<ClientQueues", "data", 90},
        {"<SvrQueues", "auth", 50},    {"<SvrQueues", "svr_cmd", 50}, {"<HL7Queues", "ack_q", 52},
        {"<HL7Queues", "orm_q", 52},   {"<Key ", "keyid", 200},       {"<Key ", "p_hash", 160},
        {"<ServerKey", "keyid", 42},   {"<Results", "folder", 141},   {"<Results", "backup", 141},
        {"<DataCopies", "c1", 128},    {"<DataCopies", "c2", 129},    {"<DataCopies", "c3", 300},
        {"<DiResults", "folder", 141}, {"<PIT ", "pitackqueue", 49},  {"<Hosts", "primary", 42},
        {"<Hosts", "secondary", 40},
    };
    const auto letters = [](std::string text, size_t length) {
        for (char c = 'a'; text.size() < length; c = c == 'z' ? 'a' : static_cast<char>(c + 1))
            text += c;
        return text;
    };
    std::string text = FullFixture();
    for (const auto& v : values) {
        const auto [start, length] = ValueSpan(text, v.element, v.attribute);
        const std::string old = text.substr(start, length);
        text = SetValue(text, v.element, v.attribute, letters(old + ".", v.length));
    }
    // The field's last byte is the first of the letter.
    return SetValue(text, "<DataCopies", "c4", letters("c:\\", 126) + "\xc3\xa9xyz");
}

TEST_F(EditorWriterTest, TextsLongerThanTheirFieldsAreSavedAsTheFileHadThem) {
    const std::string overlong = OverlongFixture();
    writeFile(kConfigFile, overlong);
    {
        CConfiguration editor(Build::Editor);
        ASSERT_TRUE(editor.ReadXMLConfig());
        EXPECT_EQ(editor.getIP(), "mq1.lab.example.abcdefghijklmnopqrstuvwxyz");
        EXPECT_EQ(editor.getServerPubKeyID(), "0x5E6F7A8B.abcdefghijklmnopqrstuvwxyzabcde");
        ASSERT_TRUE(editor.write()) << editor.getWriteError();
        EXPECT_EQ(readFile(kConfigFile), overlong) << "nothing changed, nothing cut";

        // A setting that is stored anew is the new text, cut or not, and
        // the others stay as they were.
        editor.setIP("mq9.lab.example");
        editor.setCopy2Folder(3, "c:\\short");
        ASSERT_TRUE(editor.write());
        const std::string expected =
            SetValue(SetValue(overlong, "<Hosts", "primary", "mq9.lab.example"), "<DataCopies",
                     "c3", "c:\\short");
        EXPECT_EQ(readFile(kConfigFile), expected);
    }
    // The other programs keep to the fields' widths, as they always did.
    CConfiguration client(Build::Client);
    ASSERT_TRUE(client.read());
    EXPECT_EQ(client.getIP(), "mq9.lab.example");
    EXPECT_EQ(client.getIP2(), "mq2.lab.example.abcdefghijklmno");
    EXPECT_EQ(client.getResultsFolder().size(), 127u);
    EXPECT_EQ(client.getCopy2Folder(4).size(), 126u) << "a letter is never split";
    EXPECT_EQ(client.getServerPubKeyID(), "0x5E6F7A8B.abcdefghijklmnopqrst");
}

TEST_F(EditorWriterTest, AnEmptyModelKeepsEveryAttributeAndLeavesOutTheWebServer) {
    CConfiguration editor(Build::Editor);
    ASSERT_TRUE(editor.write());
    const std::string text = readFile(kConfigFile);
    EXPECT_NE(text.find("<Version major=\"2\" minor=\"7\" />\r\n"), std::string::npos);
    EXPECT_NE(text.find("\t<ClientQueues site=\"\" cmd=\"\" data=\"\" />\r\n"), std::string::npos);
    EXPECT_NE(text.find("<Ports range=\"true\" first=\"1505\" last=\"1510\"/>\r\n"),
              std::string::npos);
    EXPECT_EQ(text.find("WebServer"), std::string::npos);
    EXPECT_EQ(editor.ConfigPieces().size(), 12u);
}

TEST_F(EditorWriterTest, UploadOfHL7AcksFollowsTheLengthOfTheirQueueName) {
    const struct {
        const char* queue;
        const char* expected;
    } cases[] = {{"", "false"}, {"A", "false"}, {"AB", "true"}, {"VELSITE01.HL7ACK", "true"}};
    for (const auto& c : cases) {
        CConfiguration editor(Build::Editor);
        editor.setHL7AckQueue(c.queue);
        const std::string line = std::string("uploadhl7ack=\"") + c.expected + "\"";
        EXPECT_NE(editor.ReturnConfigAsXML().find(line), std::string::npos) << c.queue;
    }
}

TEST_F(EditorWriterTest, ValuesThatWouldBreakTheFileAreWrittenAsReferences) {
    CConfiguration editor(Build::Editor);
    editor.setResultsFolder("c:\\a\"b<c&d");
    ASSERT_TRUE(editor.write());
    CConfiguration again(Build::Editor);
    ASSERT_TRUE(again.ReadXMLConfig());
    EXPECT_EQ(again.getResultsFolder(), "c:\\a\"b<c&d");
}

TEST_F(EditorWriterTest, TheClientsFileSavedByTheEditorLosesWhatOnlyTheClientWrites) {
    {
        CConfiguration client(Build::Client);
        FillModel(client);
        client.setAESDataQueue("VELSITE01.AES");
        client.setAESKeyID("aes-key");
        client.setBinaryDataFolder("c:\\other");
        client.setDelayWait(5);
        client.setChannelName("KAVREN.CHL");
        client.setClusterName("LABCLUSTER");
        ASSERT_TRUE(client.write());
    }
    const std::string clientText = readFile(kConfigFile);
    ASSERT_NE(clientText.find(" aes=\"VELSITE01.AES\""), std::string::npos);

    CConfiguration editor(Build::Editor);
    ASSERT_TRUE(editor.ReadXMLConfig());
    ASSERT_TRUE(editor.write());
    const std::string text = readFile(kConfigFile);
    for (const char* gone : {" aes=", "<AES ", "<OtherResults ", "<ExecDelay ", "KAVREN.CHL",
                             "LABCLUSTER", "<WebServer"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    EXPECT_NE(text.find("cluster=\"\" channel=\"\"/>"), std::string::npos);
    EXPECT_NE(text.find("<Ports "), std::string::npos);
    // What both know survives.
    EXPECT_NE(text.find("<Key keyid=\"0x1A2B3C4D\" p_hash=\"phrase-hash\" />"), std::string::npos);
    EXPECT_NE(text.find("<Debug level=\"300\""), std::string::npos);
}

TEST_F(EditorWriterTest, TheEditorsFileRewrittenByTheClientLosesPortsAndWebServer) {
    writeFile(kConfigFile, FullFixture());
    CConfiguration client(Build::Client);
    ASSERT_TRUE(client.read());
    ASSERT_TRUE(client.write());
    const std::string text = readFile(kConfigFile);
    EXPECT_EQ(text.find("<Ports "), std::string::npos);
    EXPECT_EQ(text.find("<WebServer "), std::string::npos);
    EXPECT_NE(text.find("<Version major=\"9\" minor=\"0\" />"), std::string::npos);
    EXPECT_NE(text.find("site=\"VELSITE01\""), std::string::npos);
    EXPECT_NE(text.find("<DiResults folder=\"c:\\tarn5\\di\" />"), std::string::npos);
}

TEST_F(EditorWriterTest, ASaveIntoAMissingFolderFailsAndKeepsNothingHalfWritten) {
    ASSERT_EQ(::rmdir(host("c:\\xav\\config").c_str()), 0);
    CConfiguration editor(Build::Editor);
    FillModel(editor);
    EXPECT_FALSE(editor.write());
    EXPECT_FALSE(editor.getWriteError().empty());
    EXPECT_FALSE(exists("c:\\xav\\config"));
}

TEST_F(EditorWriterTest, SomethingOtherThanAFileInItsPlaceIsLeftAsItIs) {
    // A folder where the file should be: no account can replace it by a
    // file, root included.
    makeFolder(kConfigFile);
    writeFile(std::string(kConfigFile) + "\\inside.txt", "kept");
    CConfiguration editor(Build::Editor);
    EXPECT_FALSE(editor.write());
    EXPECT_FALSE(editor.getWriteError().empty());
    EXPECT_TRUE(std::filesystem::is_directory(host(kConfigFile)));
    EXPECT_EQ(readFile(std::string(kConfigFile) + "\\inside.txt"), "kept");
}

// Saves as an ordinary account does, with the file's and its folder's
// permissions as a case gives them; CI runs as root, whom they would not
// bind.
class EditorWriterAccountTest : public EditorWriterTest {
protected:
    void SetUp() override {
        EditorWriterTest::SetUp();
        KV_SKIP_WITHOUT_OTHER_ACCOUNT();
        ::passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        m_nobody = nobody->pw_uid;
        kv::test::OtherAccount::OpenPathTo(host("c:\\xav\\config"));
    }
    // Sets owner and mode of the folder and the file, then saves a model
    // with a new results folder as "nobody": whether the save said so.
    bool SaveAsNobody(bool ownsFolder, bool ownsFile, mode_t fileMode) {
        const std::string folder = host("c:\\xav\\config");
        const std::string file = host(kConfigFile);
        EXPECT_EQ(::chown(folder.c_str(), ownsFolder ? m_nobody : 0, 0), 0);
        EXPECT_EQ(::chmod(folder.c_str(), 0755), 0);
        EXPECT_EQ(::chown(file.c_str(), ownsFile ? m_nobody : 0, 0), 0);
        EXPECT_EQ(::chmod(file.c_str(), fileMode), 0);
        const int saved = kv::test::OtherAccount::Run([] {
            CConfiguration editor(Build::Editor);
            editor.setResultsFolder("c:\\new");
            return editor.write() ? 0 : 1;
        });
        EXPECT_GE(saved, 0) << "the child could not act as nobody";
        return saved == 0;
    }
    uid_t m_nobody = 0;
};

TEST_F(EditorWriterAccountTest, AReadOnlyFileIsNotReplaced) {
    const struct {
        const char* name;
        mode_t mode;
        bool saved;
    } cases[] = {{"read-only", 0444, false}, {"writable", 0644, true}};
    for (const auto& c : cases) {
        writeFile(kConfigFile, "old text");
        // The folder is the account's own: only the file's mode stands in
        // the way.
        EXPECT_EQ(SaveAsNobody(true, true, c.mode), c.saved) << c.name;
        if (c.saved)
            EXPECT_NE(readFile(kConfigFile).find("folder=\"c:\\new\""), std::string::npos);
        else
            EXPECT_EQ(readFile(kConfigFile), "old text") << c.name;
    }
}

TEST_F(EditorWriterAccountTest, AFileThatCannotBeReplacedKeepsItsOldText) {
    writeFile(kConfigFile, "old text");
    // The account may write the file but not its folder, where the new
    // file is made before it takes the old one's place.
    EXPECT_FALSE(SaveAsNobody(false, true, 0666));
    EXPECT_EQ(readFile(kConfigFile), "old text");
    for (const auto& entry : std::filesystem::directory_iterator(host("c:\\xav\\config")))
        EXPECT_EQ(entry.path().filename(), "KavrenConfig.xml") << "nothing left beside it";
}

} // namespace
} // namespace configure::test
