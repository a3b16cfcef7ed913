/*
 * Tests CCrypto, which opens the public and secret key rings, decrypts messages with a pass
 * phrase, encrypts to a key set, and imports, lists, exports, generates and removes keys. Before
 * each test the fixture writes the rings of a pre-made key pair. encryptedTo makes each message
 * with a second CCrypto opened on separate copies of a key's rings, so the instance under test
 * only decrypts. The assertions read the log that LogFixture collects, both for the lines each
 * operation writes and to make sure no pass phrase ever reaches it. CryptoGpgTest repeats the
 * round trip with gpg encrypting and generating keys on the other side.
 */
#include "common/Crypto.h"

#include "common/DataFile.h"
#include "common/ProgramLog.h"
#include "platform/fs/Files.h"
#include "tests/common/CryptoTestKeys.h"
#include "tests/support/LogFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace kv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The default constructor opens the rings at these two paths, and it logs each path as it opens
// it.
constexpr const char* kPublicRing = "c:\\xav\\security\\pubring.pgp";
constexpr const char* kSecretRing = "c:\\xav\\security\\secring.pgp";
// Decryption must return this text byte for byte, including the CR separators of each segment.
const std::string kPlain =
    "MSH|^~\\&|LAB|Kavren|PMS||201805181646||ORU^R01|4711|P|2.3\r" + std::string(300, 'x') + "\r";

class CryptoTest : public LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        makeFolder("c:\\xav\\security");
        makeFolder("c:\\xav\\path\\process");
        makeFolder("c:\\in");
        makeFolder("c:\\out");
        keys = CryptoTestKeys::Get();
        // Every test starts from the site key's rings, with one key in them.
        useRings(keys.site);
    }

    void useRings(const TestKey& key) const {
        // This overwrites both ring files. Only CCrypto instances constructed afterwards are
        // expected to see the change.
        writeFile(kPublicRing, key.publicRing);
        writeFile(kSecretRing, key.secretRing);
    }

    // The plain text encrypted to the key, by the wrapper of that key's rings.
    std::string encryptedTo(const TestKey& key, const std::string& plain = kPlain) {
        // Each key gets its own folder named by its short id, so the encrypting instance never
        // shares ring files with the instance under test.
        const std::string rings = "c:\\enc\\" + key.shortId;
        writeFile(rings + "\\pubring.pgp", key.publicRing);
        writeFile(rings + "\\secring.pgp", key.secretRing);
        writeFile("c:\\enc\\plain.txt", plain);
        CCrypto encrypter((rings + "\\pubring.pgp").c_str(), (rings + "\\secring.pgp").c_str());
        CCrypto::KeySet to;
        EXPECT_TRUE(encrypter.FindKey(key.shortId.c_str(), to));
        CDataFile source("c:\\enc", "plain.txt"), message("c:\\enc", "message.asc");
        // A failure here is only EXPECTed, so the caller gets whatever the message file holds and
        // its own decrypt assertion fails.
        EXPECT_EQ(encrypter.EncryptData(to, source, message), 0);
        return readFile("c:\\enc\\message.asc");
    }

    static std::vector<unsigned char> bytes(const std::string& text) {
        return std::vector<unsigned char>(text.begin(), text.end());
    }

    // Neither pass phrase may be anywhere in the log.
    void expectNoPassPhraseInLog() const {
        // Both the site's and the other key's pass phrases are checked, whichever one the test
        // used.
        EXPECT_THAT(logText(), Not(HasSubstr(kSitePassPhrase)));
        EXPECT_THAT(logText(), Not(HasSubstr(kOtherPassPhrase)));
    }

    // The log's messages after the first `count`.
    std::vector<std::string> logMessagesAfter(std::size_t count) const {
        std::vector<std::string> lines = logMessages();
        // count must not be larger than the number of messages. Callers pass a size they took from
        // logMessages() earlier in the same test.
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(count));
        return lines;
    }
    static bool hasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
        // rfind(prefix, 0) == 0 is a starts-with test that only looks at position 0.
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    }

    bool logHasPrefix(const std::string& prefix) const {
        auto m = logMessages();
        return std::any_of(m.begin(), m.end(),
                           [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    }

    // Made (once) inside the first test's drive tree.
    CryptoTestKeys keys;
};

// The instance is scoped so that the destructor's cleanup lines are logged before the log is read.
TEST_F(CryptoTest, OpensTheSitesRingsAndReleasesThemInOrder) {
    {
        CCrypto crypto;
        EXPECT_TRUE(crypto.getSubSystemStatus());
        EXPECT_TRUE(crypto.getRSAStatus());
        EXPECT_TRUE(crypto.getKeyGenAbility());
        ASSERT_EQ(crypto.getKeySet().Keys().size(), 1u);
        EXPECT_EQ(crypto.getKeySet().Keys()[0].shortId, keys.site.shortId);
    }
    std::vector<std::string> m = logMessages();
    // This is the exact order of construction and destruction lines. Construction opens the rings,
    // checks RSA and key generation, validates, and reports ready. Destruction releases files, key
    // sets and context before the SDK cleanup.
    std::vector<std::string> expected = {"CCrypto()",
                                         "About to init SDK",
                                         kPublicRing,
                                         kSecretRing,
                                         "GetRSAStatus()",
                                         "RSA 2048 Bits enabled.",
                                         "Key Generation is available.",
                                         "ValidateKeyRef()",
                                         "Security sub-system ready",
                                         "~CCrypto()",
                                         "Cleanup file references",
                                         "Cleanup Key Sets",
                                         "Cleanup Context",
                                         "call SDK Cleanup",
                                         "SDK Cleanup complete"};
    // The block is found by the public ring's path and then stepped back two lines to "CCrypto()".
    // This skips whatever the fixture logged before it.
    auto first = std::find(m.begin(), m.end(), kPublicRing);
    ASSERT_GE(first - m.begin(), 2);
    first -= 2;
    // The window is clipped to the end of the log, so a short log fails the comparison instead of
    // reading past the end.
    EXPECT_EQ(std::vector<std::string>(
                  first, first + std::min<std::ptrdiff_t>(m.end() - first, expected.size())),
              expected);
}

TEST_F(CryptoTest, ProcessWideInstanceIsMadeOnce) {
    // Both calls must return the same pointer.
    EXPECT_EQ(CCrypto::GetInstance(), CCrypto::GetInstance());
}

// What a ring file may look like when the wrapper starts.
TEST_F(CryptoTest, RingFilesThatAreMissingEmptyOrCorrupt) {
    // Missing or empty rings are accepted as an empty key set. Bytes that are not a ring make the
    // instance not ready.
    struct Case {
        const char* what;
        bool present;
        std::string content;
        bool ready;
    } cases[] = {
        {"missing", false, "", true},
        {"empty", true, "", true},
        {"corrupt", true, "\x99\x01\x0d not a key ring at all", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both rings are deleted first, so no case sees the previous case's files.
        kv::fs::DeleteFile(kPublicRing);
        kv::fs::DeleteFile(kSecretRing);
        if (c.present) {
            writeFile(kPublicRing, c.content);
            writeFile(kSecretRing, c.content);
        }
        const std::size_t before = logMessages().size();
        CCrypto crypto(kPublicRing, kSecretRing);
        EXPECT_EQ(crypto.getSubSystemStatus(), c.ready);
        EXPECT_TRUE(crypto.getKeySet().Keys().empty());
        std::vector<std::string> lines = logMessagesAfter(before);
        // The validation failure and PGP ERROR lines appear exactly when the instance is not
        // ready, and the ready line exactly when it is.
        EXPECT_EQ(hasPrefix(lines, "ERROR - Key ring validation failed"), !c.ready);
        EXPECT_EQ(hasPrefix(lines, "PGP ERROR ["), !c.ready);
        EXPECT_EQ(hasPrefix(lines, "Security sub-system ready"), c.ready);
        // A broken instance still answers, with failures.
        EXPECT_EQ(crypto.getKeyID(kSiteName), nullptr);
        writeFile("c:\\in\\m.asc", keys.site.keyFile);
        // A key file written as a message, read against rings with no usable key, must still come
        // back as failure code 1 and not crash.
        EXPECT_EQ(crypto.Decrypt("c:\\in\\m.asc", "c:\\out\\m.txt", kSitePassPhrase), 1);
    }
}

// The default constructor logs the PGP error but not the validation failure line that the path
// constructor writes.
TEST_F(CryptoTest, ConstructorOnTheSitesRingsLogsNoValidationLineOfItsOwn) {
    writeFile(kPublicRing, "garbage");
    const std::size_t before = logMessages().size();
    CCrypto crypto;
    EXPECT_FALSE(crypto.getSubSystemStatus());
    std::vector<std::string> lines = logMessagesAfter(before);
    EXPECT_TRUE(hasPrefix(lines, "PGP ERROR ["));
    EXPECT_FALSE(hasPrefix(lines, "ERROR - Key ring validation failed"));
    EXPECT_FALSE(hasPrefix(lines, "Security sub-system ready"));
}

// The configuration editor builds the same class on its fixed folder and
// logs through its own program log.
TEST_F(CryptoTest, EditorVariantListsTheKeysIntoTheProgramsOwnLog) {
    struct Capture : CProgramLog {
        std::vector<std::string> lines;
        // Only the message text is kept, so the comparisons below match whole lines.
        void Emit(Level, bool, const std::string& text) override { lines.push_back(text); }
    } capture;
    const std::size_t before = logMessages().size();
    SetProgramLog(&capture);
    // The ring folder and program log are process-wide settings. Both are reset after the scope so
    // the following tests use the defaults.
    CCrypto::SetRingFolder(CCrypto::RingFolder::Fixed);
    {
        CCrypto crypto;
        EXPECT_TRUE(crypto.getSubSystemStatus());
        ASSERT_EQ(crypto.getKeySet().Keys().size(), 1u);
        EXPECT_EQ(crypto.getKeySet().Keys()[0].userId, kSiteName);
    }
    CCrypto::SetRingFolder(CCrypto::RingFolder::InstallRoot);
    SetProgramLog(nullptr);
    EXPECT_THAT(capture.lines, ::testing::Contains("c:\\xav\\security\\pubring.pgp"));
    EXPECT_THAT(capture.lines, ::testing::Contains("Security sub-system ready"));
    EXPECT_THAT(capture.lines, ::testing::Contains("~CCrypto()"));
    // Nothing reached the fixture's log while the editor's log was set.
    EXPECT_TRUE(logMessagesAfter(before).empty());
}

TEST_F(CryptoTest, DecryptsAMessageAndMasksThePassPhrase) {
    writeFile("c:\\in\\result.asc", encryptedTo(keys.site));
    CCrypto crypto;
    ::testing::internal::CaptureStdout();
    // The return value is 0 on success and 1 on failure throughout these tests.
    EXPECT_EQ(crypto.Decrypt("c:\\in\\result.asc", "c:\\out\\result.txt", kSitePassPhrase), 0);
    std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(readFile("c:\\out\\result.txt"), kPlain);
    // The log shows the pass phrase only as asterisks, next to the source and destination paths.
    for (const char* line :
         {"Decrypt()", "About to enter PGPDecrypt()", "Passphrase [********]",
          "SRC [c:\\in\\result.asc]", "DST [c:\\out\\result.txt]", "Exit PGPDecrypt() OK."})
        EXPECT_TRUE(logHas(line)) << line;
    EXPECT_THAT(console, Not(HasSubstr(kSitePassPhrase)));
    expectNoPassPhraseInLog();
    // A message with integrity protection gives no warning line.
    EXPECT_EQ(logText().find("|WARN  |"), std::string::npos) << logText();
}

// Every way a message can be bad: 1, RNP's reason in the log, and no
// destination file (an existing one stays as it was).
TEST_F(CryptoTest, BadMessagesFailWithoutLeavingPlainText) {
    // 20000 characters make a long armoured body, so the midpoint lands in base64 data.
    const std::string good = encryptedTo(keys.site, std::string(20000, 'r'));
    std::string tampered = good;
    // Inside the base64 body, well past the armour header.
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
    struct Case {
        const char* what;
        std::string message;
        const char* passPhrase;
    } cases[] = {
        {"wrong pass phrase", good, "wrong"},
        {"empty pass phrase", good, ""},
        {"for another key", encryptedTo(keys.other), kSitePassPhrase},
        {"truncated", good.substr(0, good.size() * 2 / 3), kSitePassPhrase},
        {"tampered", tampered, kSitePassPhrase},
        {"garbage", std::string(5000, '\x42'), kSitePassPhrase},
        {"empty", "", kSitePassPhrase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CCrypto crypto; // each with its key locked
        writeFile("c:\\in\\bad.asc", c.message);
        writeFile("c:\\out\\kept.txt", "earlier result");
        // The first call checks that a new destination is not created. The second checks that an
        // existing one is not overwritten.
        EXPECT_EQ(crypto.Decrypt("c:\\in\\bad.asc", "c:\\out\\new.txt", c.passPhrase), 1);
        EXPECT_EQ(crypto.Decrypt("c:\\in\\bad.asc", "c:\\out\\kept.txt", c.passPhrase), 1);
        EXPECT_FALSE(exists("c:\\out\\new.txt"));
        EXPECT_EQ(readFile("c:\\out\\kept.txt"), "earlier result");
        std::vector<std::string> files;
        // The listing must hold only kept.txt, so no partial or temporary file is left behind. "."
        // and ".." are skipped.
        for (const auto& entry : kv::fs::FindFiles("c:\\out\\*"))
            if (entry.name != "." && entry.name != "..")
                files.push_back(entry.name);
        EXPECT_THAT(files, ::testing::ElementsAre("kept.txt"));
        EXPECT_TRUE(logHas("PGPDecrypt() Failed!"));
        EXPECT_TRUE(logHas("Exit PGPDecrypt() in ERROR."));
        // RNP's reason comes with the "PGP ERROR [" prefix.
        EXPECT_TRUE(logHasPrefix("PGP ERROR ["));
    }
    expectNoPassPhraseInLog();
}

TEST_F(CryptoTest, WrongPassPhraseLogsRnpsText) {
    writeFile("c:\\in\\m.asc", encryptedTo(keys.site));
    CCrypto crypto;
    EXPECT_EQ(crypto.Decrypt("c:\\in\\m.asc", "c:\\out\\m.txt", "not the pass phrase"), 1);
    auto m = logMessages();
    auto error = std::find_if(m.begin(), m.end(), [](const std::string& line) {
        return line.rfind("PGP ERROR [", 0) == 0;
    });
    ASSERT_NE(error, m.end());
    // "PGP ERROR [<code>] - <RNP's text>"
    EXPECT_THAT(*error, ::testing::MatchesRegex("PGP ERROR \\[[0-9]+\\] - .+"));
}

TEST_F(CryptoTest, MissingSourceOrDestinationFolder) {
    writeFile("c:\\in\\m.asc", encryptedTo(keys.site));
    CCrypto crypto;
    // The source is missing here. Next, the destination folder is missing. Both fail with 1 before
    // the library is entered, as the last check shows.
    EXPECT_EQ(crypto.Decrypt("c:\\in\\none.asc", "c:\\out\\m.txt", kSitePassPhrase), 1);
    EXPECT_TRUE(logHas("PGP cannot open Source file [c:\\in\\none.asc]"));
    EXPECT_EQ(crypto.Decrypt("c:\\in\\m.asc", "c:\\nofolder\\m.txt", kSitePassPhrase), 1);
    EXPECT_TRUE(logHas("PGP cannot create Destination file [c:\\nofolder\\m.txt]"));
    EXPECT_FALSE(logHas("About to enter PGPDecrypt()"));
}

// The key stays unlocked for the session, but a different pass phrase still
// has to be the right one; and the next instance starts locked.
TEST_F(CryptoTest, UnlockedSessionStillChecksThePassPhrase) {
    writeFile("c:\\in\\1.asc", encryptedTo(keys.site, "first"));
    writeFile("c:\\in\\2.asc", encryptedTo(keys.site, "second"));
    {
        CCrypto crypto;
        EXPECT_EQ(crypto.Decrypt("c:\\in\\1.asc", "c:\\out\\1.txt", kSitePassPhrase), 0);
        EXPECT_EQ(crypto.Decrypt("c:\\in\\2.asc", "c:\\out\\2.txt", kSitePassPhrase), 0);
        // Once the key is unlocked, a wrong phrase still fails and writes no file. A later call
        // with the right phrase still works.
        EXPECT_EQ(crypto.Decrypt("c:\\in\\2.asc", "c:\\out\\x.txt", "wrong"), 1);
        EXPECT_FALSE(exists("c:\\out\\x.txt"));
        EXPECT_EQ(crypto.Decrypt("c:\\in\\1.asc", "c:\\out\\3.txt", kSitePassPhrase), 0);
        EXPECT_EQ(readFile("c:\\out\\3.txt"), "first");
    }
    CCrypto next;
    // A new instance starts locked again, so the wrong phrase fails on its first message.
    EXPECT_EQ(next.Decrypt("c:\\in\\1.asc", "c:\\out\\y.txt", "wrong"), 1);
    // The first session's output is not touched by the later failures.
    EXPECT_EQ(readFile("c:\\out\\2.txt"), "second");
    expectNoPassPhraseInLog();
}

// Each new instance reads the rings as they are on disk now, and unlocks
// the key for its first message with the pass phrase it is given.
TEST_F(CryptoTest, NewInstanceReadsTheRingsAndThePassPhraseAfresh) {
    writeFile("c:\\in\\site.asc", encryptedTo(keys.site, "for site"));
    writeFile("c:\\in\\other.asc", encryptedTo(keys.other, "for other"));
    {
        CCrypto crypto;
        EXPECT_EQ(crypto.Decrypt("c:\\in\\site.asc", "c:\\out\\1.txt", kSitePassPhrase), 0);
    }
    useRings(keys.other);
    {
        CCrypto crypto;
        // With the other key's rings, the site's message cannot be decrypted, and the other's
        // message needs the other's pass phrase.
        EXPECT_EQ(crypto.Decrypt("c:\\in\\site.asc", "c:\\out\\2.txt", kSitePassPhrase), 1);
        EXPECT_EQ(crypto.Decrypt("c:\\in\\other.asc", "c:\\out\\3.txt", kSitePassPhrase), 1);
        EXPECT_EQ(crypto.Decrypt("c:\\in\\other.asc", "c:\\out\\4.txt", kOtherPassPhrase), 0);
    }
    useRings(keys.site);
    CCrypto crypto;
    // Back on the site's rings, the other's pass phrase no longer opens the site key.
    EXPECT_EQ(crypto.Decrypt("c:\\in\\site.asc", "c:\\out\\5.txt", kOtherPassPhrase), 1);
    EXPECT_EQ(crypto.Decrypt("c:\\in\\site.asc", "c:\\out\\6.txt", kSitePassPhrase), 0);
    EXPECT_EQ(readFile("c:\\out\\4.txt"), "for other");
    EXPECT_EQ(readFile("c:\\out\\6.txt"), "for site");
    for (const char* never : {"c:\\out\\2.txt", "c:\\out\\3.txt", "c:\\out\\5.txt"})
        EXPECT_FALSE(exists(never)) << never;
    expectNoPassPhraseInLog();
}

// A session holding one site's key still takes a message for the other
// key of the rings, with that key's pass phrase.
TEST_F(CryptoTest, SessionMovesToAnotherKeyOfTheRings) {
    writeFile("c:\\in\\site.asc", encryptedTo(keys.site, "for site"));
    writeFile("c:\\in\\other.asc", encryptedTo(keys.other, "for other"));
    CCrypto crypto;
    // The bytes passed are the other key's public ring followed by its secret ring, in one buffer.
    // The temporary vector lives until the call returns.
    ASSERT_TRUE(crypto.AddKey(bytes(keys.other.publicRing + keys.other.secretRing).data(),
                              keys.other.publicRing.size() + keys.other.secretRing.size()));
    // The session decrypts site, other, site in turn, each with that key's own phrase.
    EXPECT_EQ(crypto.Decrypt("c:\\in\\site.asc", "c:\\out\\s.txt", kSitePassPhrase), 0);
    EXPECT_EQ(crypto.Decrypt("c:\\in\\other.asc", "c:\\out\\o.txt", kOtherPassPhrase), 0);
    EXPECT_EQ(crypto.Decrypt("c:\\in\\site.asc", "c:\\out\\s2.txt", kSitePassPhrase), 0);
    EXPECT_EQ(readFile("c:\\out\\o.txt"), "for other");
    EXPECT_EQ(readFile("c:\\out\\s2.txt"), "for site");
}

// AddKey runs in its own scope. A new instance then sees two keys, which shows the import was
// committed to the ring files.
TEST_F(CryptoTest, AddKeyCommitsAndLogKeysListsBoth) {
    {
        CCrypto crypto;
        std::vector<unsigned char> key = bytes(keys.other.keyFile);
        EXPECT_TRUE(crypto.AddKey(key.data(), key.size()));
    }
    for (const char* line :
         {"---------- Add Key ---------", "Number of keys BEFORE add [1]",
          "Add was good.... Committing changes.", "Number of keys AFTER add [2]"})
        EXPECT_TRUE(logHas(line)) << line;
    CCrypto reopened;
    EXPECT_TRUE(reopened.LogKeys());
    EXPECT_TRUE(logHas("Number of keys [2]"));
    EXPECT_TRUE(logHas("Key [OTHERSITE]"));
    // LogKeys writes one line per key with its short id. The added key differs from the site key
    // in its first field.
    EXPECT_TRUE(logHas("S=1 A=1 B=3072 ID=[" + keys.site.shortId + "]"));
    EXPECT_TRUE(logHas("S=0 A=1 B=3072 ID=[" + keys.other.shortId + "]"));
}

TEST_F(CryptoTest, AddKeyOfGarbageFailsAndChangesNothing) {
    CCrypto crypto;
    // Both a non-key text and an empty buffer fail. The key count stays at one and the public ring
    // file keeps its bytes.
    for (const std::string& buffer : {std::string("no key here"), std::string()}) {
        std::vector<unsigned char> b = bytes(buffer);
        EXPECT_FALSE(crypto.AddKey(b.data(), b.size()));
    }
    EXPECT_TRUE(logHas("AddKey() - Key import failed."));
    EXPECT_TRUE(logHas("Number of keys AFTER add [1]"));
    EXPECT_EQ(readFile(kPublicRing), keys.site.publicRing);
}

TEST_F(CryptoTest, KeyDetailsWantsExactlyOneKeyAndLeavesTheRingsAlone) {
    CCrypto crypto;
    std::vector<unsigned char> one = bytes(keys.other.keyFile);
    // KeyDetails reads a buffer holding exactly one key and reports its id and name through
    // getImportedKeyID and getImportedKeyName.
    ASSERT_TRUE(crypto.KeyDetails(one.data(), one.size()));
    EXPECT_EQ(std::string(crypto.getImportedKeyID()), keys.other.shortId);
    EXPECT_EQ(std::string(crypto.getImportedKeyName()), kOtherName);
    EXPECT_TRUE(logHas("Key [OTHERSITE]  ID [" + keys.other.shortId + "]"));

    std::vector<unsigned char> two = bytes(keys.other.keyFile + keys.site.keyFile);
    // Two keys in one buffer are rejected, and so is an armour header with no key. Each case logs
    // its own error.
    EXPECT_FALSE(crypto.KeyDetails(two.data(), two.size()));
    EXPECT_TRUE(logHas("ERROR - KeyDetails() - Should have 1 key in DB"));
    std::vector<unsigned char> none = bytes("-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n");
    EXPECT_FALSE(crypto.KeyDetails(none.data(), none.size()));
    EXPECT_TRUE(logHas("ERROR - KeyDetails() - Key import failed."));

    // After all three calls the key set still has one key, has nothing to commit, and the ring
    // files are unchanged.
    EXPECT_EQ(crypto.getKeySet().Keys().size(), 1u);
    EXPECT_FALSE(crypto.getKeySet().NeedsCommit());
    EXPECT_EQ(readFile(kPublicRing), keys.site.publicRing);
    EXPECT_EQ(readFile(kSecretRing), keys.site.secretRing);
}

TEST_F(CryptoTest, Extract2DiskWritesThePublicKeyByExactShortId) {
    CCrypto crypto;
    const std::string file = "c:\\xav\\security\\" + keys.site.shortId + ".key";
    // The id in another case is another id. A generated id of digits only
    // (one key in forty) has no other case; one digit off is never it.
    std::string lower = keys.site.shortId;
    // The first two characters are left as they are and the rest is lower-cased. For an id made
    // only of digits this changes nothing, and the case is skipped.
    std::transform(lower.begin() + 2, lower.end(), lower.begin() + 2, ::tolower);
    if (lower != keys.site.shortId) {
        EXPECT_FALSE(crypto.Extract2Disk(lower.c_str()));
    }
    std::string near = keys.site.shortId;
    // The last character always changes: '0' becomes '1' and anything else becomes '0'.
    near.back() = near.back() == '0' ? '1' : '0';
    EXPECT_FALSE(crypto.Extract2Disk(near.c_str()));
    EXPECT_FALSE(crypto.Extract2Disk(""));
    // An empty id and a null id both log "No key ID specified". No key file is written for any of
    // these attempts.
    EXPECT_FALSE(crypto.Extract2Disk(nullptr));
    EXPECT_FALSE(exists(file));
    EXPECT_TRUE(logHas("ERROR - Extract2Disk() - No key ID specified"));
    EXPECT_TRUE(logHas("ERROR - Extract2Disk() - failed"));

    EXPECT_TRUE(crypto.Extract2Disk(keys.site.shortId.c_str()));
    EXPECT_TRUE(logHas("Finding....key " + keys.site.shortId));
    EXPECT_TRUE(logHas("Key found"));
    EXPECT_THAT(readFile(file), HasSubstr("-----BEGIN PGP PUBLIC KEY BLOCK-----"));
    // The file holds only the public key block.
    EXPECT_THAT(readFile(file), Not(HasSubstr("PRIVATE")));

    kv::fs::DeleteFile(file);
    // Looking the key up by user name writes the same <shortId>.key file.
    EXPECT_TRUE(crypto.Extract2DiskByName(kSiteName));
    EXPECT_TRUE(exists(file));
    EXPECT_FALSE(crypto.Extract2DiskByName("NOBODY"));
    EXPECT_TRUE(logHas("ERROR - Key NOBODY NOT found!"));
}

TEST_F(CryptoTest, Extract2DiskReportsAKeyFileThatCannotBeWritten) {
    CCrypto crypto;
    // A folder where the key file should go.
    makeFolder("c:\\xav\\security\\" + keys.site.shortId + ".key");
    EXPECT_FALSE(crypto.Extract2Disk(keys.site.shortId.c_str()));
    EXPECT_TRUE(logHasPrefix("PGP ERROR ["));
}

TEST_F(CryptoTest, FindKeyByShortOrLongId) {
    CCrypto crypto;
    CCrypto::KeySet found;
    EXPECT_TRUE(crypto.FindKey(keys.site.shortId.c_str(), found));
    // found holds one key after two successful calls, so each call replaces its contents instead
    // of adding to them.
    EXPECT_TRUE(crypto.FindKey(keys.site.longId.c_str(), found));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].userId, kSiteName);
    EXPECT_FALSE(crypto.FindKey(keys.other.shortId.c_str(), found));
    EXPECT_TRUE(logHas("Key Not found!"));
    // An empty id is rejected with its own length error before any search.
    EXPECT_FALSE(crypto.FindKey("", found));
    EXPECT_TRUE(logHas("ERROR - Key ID length is 0"));
}

// Generation on the client's path: the old key of the site's name goes,
// a new one comes, committed and exported, and the pass phrase is nowhere.
TEST_F(CryptoTest, KeyGenThenRemoveByNameRemovesEveryKeyOfThatName) {
    std::string console;
    std::string newId;
    {
        CCrypto crypto;
        ::testing::internal::CaptureStdout();
        // The new key has the site's user name, so the rings then hold two keys of that name.
        // Standard output is captured to check that the new pass phrase is not printed.
        crypto.KeyGen(kSiteName, kOtherPassPhrase);
        console = ::testing::internal::GetCapturedStdout();
        const char* id = crypto.getKeyID(kSiteName);
        ASSERT_NE(id, nullptr);
        // The first key of the name is the older one.
        EXPECT_EQ(std::string(id), keys.site.shortId);
        ASSERT_EQ(crypto.getKeySet().Keys().size(), 2u);
        // The generated key is second in the key set, after the site's key.
        newId = crypto.getKeySet().Keys()[1].shortId;
    }
    EXPECT_THAT(console, Not(HasSubstr(kOtherPassPhrase)));
    EXPECT_THAT(readFile("c:\\xav\\security\\" + newId + ".key"),
                HasSubstr("-----BEGIN PGP PUBLIC KEY BLOCK-----"));

    // The new key is on disk and opens with its pass phrase.
    writeFile("c:\\in\\new.asc", [&] {
        // The lambda is run at once. Its instance is destroyed before the decrypting instance
        // below opens the rings, and encrypting there shows the new key was committed.
        CCrypto crypto;
        CCrypto::KeySet to;
        EXPECT_TRUE(crypto.FindKey(newId.c_str(), to));
        writeFile("c:\\in\\plain.txt", "for the new key");
        CDataFile source("c:\\in", "plain.txt"), message("c:\\in", "tmp.asc");
        EXPECT_EQ(crypto.EncryptData(to, source, message), 0);
        return readFile("c:\\in\\tmp.asc");
    }());
    {
        CCrypto crypto;
        EXPECT_EQ(crypto.Decrypt("c:\\in\\new.asc", "c:\\out\\new.txt", kOtherPassPhrase), 0);
        EXPECT_EQ(readFile("c:\\out\\new.txt"), "for the new key");
        // RemoveKey removes every key of the name. The reopened instance finds no keys at all, so
        // both removals were committed.
        crypto.RemoveKey(kSiteName);
        EXPECT_EQ(crypto.getKeyID(kSiteName), nullptr);
    }
    EXPECT_TRUE(logHas("RemoveKey(char)"));
    EXPECT_TRUE(logHas("Committing changes"));
    EXPECT_TRUE(logHas("Remove Key Done"));
    CCrypto reopened;
    EXPECT_TRUE(reopened.getKeySet().Keys().empty());
    EXPECT_EQ(reopened.getKeyID(kSiteName), nullptr);
    expectNoPassPhraseInLog();
}

TEST_F(CryptoTest, DumpPrintsAndLogsEveryKey) {
    CCrypto crypto;
    ::testing::internal::CaptureStdout();
    crypto.dump();
    std::string console = ::testing::internal::GetCapturedStdout();
    // This is the exact console line: "->", the name padded, the bit count, the long id, and a
    // trailing space before the newline.
    const std::string line = "->TESTSITE    3072 bits  " + keys.site.longId + " \n";
    EXPECT_EQ(console, "Count of Keys in keyrings: 1\n" + line);
    EXPECT_TRUE(logHas("Count of keys [1]"));
    // The log carries the same line without its newline.
    EXPECT_THAT(logText(), HasSubstr(line.substr(0, line.size() - 1)));
}

TEST_F(CryptoTest, EncryptToBufferGivesAnArmouredMessage) {
    CCrypto crypto;
    CCrypto::KeySet to;
    ASSERT_TRUE(crypto.FindKey(keys.site.shortId.c_str(), to));
    writeFile("c:\\in\\plain.txt", kPlain);
    CDataFile source("c:\\in", "plain.txt");
    std::vector<unsigned char> buffer;
    // 0 means success. The output is armoured, so writing it to a file is enough for Decrypt to
    // read it.
    EXPECT_EQ(crypto.EncryptToBuffer(to, source, buffer), 0u);
    writeFile("c:\\in\\m.asc", std::string(buffer.begin(), buffer.end()));
    EXPECT_EQ(crypto.Decrypt("c:\\in\\m.asc", "c:\\out\\m.txt", kSitePassPhrase), 0);
    EXPECT_EQ(readFile("c:\\out\\m.txt"), kPlain);
    // No .tmp file may be left in the process folder after encrypting to a buffer.
    EXPECT_EQ(kv::fs::FindFiles("c:\\xav\\path\\process\\*.tmp").size(), 0u);
    CDataFile missing("c:\\in", "none.txt");
    // A missing source gives a non-zero result and a source reference error.
    EXPECT_NE(crypto.EncryptToBuffer(to, missing, buffer), 0u);
    EXPECT_TRUE(logHas("Source File Reference is bad"));
}

// GnuPG at the other end, both ways.
class CryptoGpgTest : public CryptoTest {
protected:
    // gpg encrypts the plain text to the key file the wrapper exported.
    void gpgEncrypts(const std::string& options, const std::string& message) {
        CCrypto crypto;
        // The key the wrapper exports is imported into a separate gpg home directory.
        ASSERT_TRUE(crypto.Extract2Disk(keys.site.shortId.c_str()));
        const std::string keyFile = host("c:\\xav\\security\\" + keys.site.shortId + ".key");
        ASSERT_EQ(gpg.Run("--import '" + keyFile + "'"), 0);
        writeFile("c:\\in\\plain.txt", kPlain);
        // --trust-model always lets gpg encrypt to the imported key without a trust decision. The
        // key is chosen by its long id.
        ASSERT_EQ(gpg.Run("--yes --trust-model always " + options + " -r " + keys.site.longId +
                          " -o '" + host(message) + "' -e '" + host("c:\\in\\plain.txt") + "'"),
                  0);
    }
    GpgHome gpg;
};

TEST_F(CryptoGpgTest, GpgMessageToOurKeyDecrypts) {
    // Each pass covers one output form: first binary, then ASCII armour.
    for (const char* options : {"", "--armor"}) {
        SCOPED_TRACE(options);
        gpgEncrypts(options, "c:\\in\\gpg.msg");
        CCrypto crypto;
        EXPECT_EQ(crypto.Decrypt("c:\\in\\gpg.msg", "c:\\out\\gpg.txt", kSitePassPhrase), 0);
        EXPECT_EQ(readFile("c:\\out\\gpg.txt"), kPlain);
    }
    EXPECT_EQ(logText().find("|WARN  |"), std::string::npos) << logText();
}

// Peers may still send messages without a modification detection code:
// decrypted, with a warning that is always written.
TEST_F(CryptoGpgTest, MessageWithoutIntegrityProtectionDecryptsWithAWarning) {
    // --rfc2440 with CAST5 makes gpg write a message without a modification detection code.
    gpgEncrypts("--rfc2440 --cipher-algo CAST5", "c:\\in\\old.msg");
    // The logging flags are cleared, so the warning checked below must be written even with every
    // flag off.
    CLogger::GetInstance()->setLoggingFlags(0);
    CCrypto crypto;
    EXPECT_EQ(crypto.Decrypt("c:\\in\\old.msg", "c:\\out\\old.txt", kSitePassPhrase), 0);
    EXPECT_EQ(readFile("c:\\out\\old.txt"), kPlain);
    EXPECT_NE(logText().find("|WARN  |SRC [c:\\in\\old.msg]: message has no integrity"),
              std::string::npos)
        << logText();
}

TEST_F(CryptoGpgTest, KeyExportedByGpgIsAddedAndListed) {
    // gpg generates a key with an empty pass phrase, non-interactively through loopback pinentry.
    // Its user id and 1024-bit size then appear in the wrapper's listing.
    ASSERT_EQ(gpg.Run("--passphrase '' --pinentry-mode loopback --quick-gen-key "
                      "'Lab <lab@example.org>' rsa1024 cert,sign,encr never"),
              0);
    std::string armour;
    ASSERT_EQ(gpg.Run("--armor --export lab@example.org", &armour), 0);
    CCrypto crypto;
    std::vector<unsigned char> key = bytes(armour);
    // KeyDetails gives the key's id before AddKey, and the listing line is then matched against
    // that id.
    ASSERT_TRUE(crypto.KeyDetails(key.data(), key.size()));
    const std::string id = crypto.getImportedKeyID();
    EXPECT_TRUE(crypto.AddKey(key.data(), key.size()));
    EXPECT_TRUE(crypto.LogKeys());
    EXPECT_TRUE(logHas("Key [Lab <lab@example.org>]"));
    EXPECT_TRUE(logHas("S=0 A=1 B=1024 ID=[" + id + "]"));
}

} // namespace
} // namespace kv::test
