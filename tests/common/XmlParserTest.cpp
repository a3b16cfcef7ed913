/*
 * Tests CXmlParser, which parses XML files by their suite path or from memory buffers into a DOM,
 * or feeds them through a SAX handler. Each call returns a result that converts to false on
 * failure and carries a Failure kind and an error text. Helpers find elements by exact name at any
 * depth, list an element's attributes as UTF-8 name and value pairs, and convert between UTF-8 and
 * the parser's 16-bit text. An AttributeMemo bound to one document must give the same answers as a
 * fresh read. Further tests fix the limits on entities, external DTDs and namespaces.
 */
#include "common/XmlParser.h"

#include "tests/support/TempDriveTree.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/sax/AttributeList.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/SAXParseException.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace XERCES_CPP_NAMESPACE;

namespace {

class XmlParserTest : public kv::test::TempDriveTree {};

// getTextContent joins the text of every node under the root, so nested text comes back as one
// string; the result must hold a document.
std::string RootText(const CXmlParser::DomResult& result) {
    return CXmlParser::ToUtf8(result.document->getDocumentElement()->getTextContent());
}

// Collects element names and the text the SAX parser hands over.
class Recorder : public HandlerBase {
public:
    void startElement(const XMLCh* const name, AttributeList&) override {
        names.push_back(CXmlParser::ToUtf8(name));
    }
    // The characters given here end at length and carry no terminator, so they are copied into a
    // string before conversion; text from several calls runs together with nothing between.
    void characters(const XMLCh* const chars, const XMLSize_t length) override {
        text += CXmlParser::ToUtf8(std::basic_string<XMLCh>(chars, length).c_str());
    }
    // The suite's handlers report parse errors on the console and leave
    // the decision to the parser; this one only counts them.
    void fatalError(const SAXParseException&) override { ++fatalErrors; }
    std::vector<std::string> names;
    std::string text;
    int fatalErrors = 0;
};

TEST_F(XmlParserTest, ParsesAFileByItsSuitePathAndFindsElementsAnywhere) {
    writeFile("c:\\xav\\config\\a.xml",
              "<?xml version='1.0' ?>\r\n<R><Hosts primary=\"h&amp;1\" Channel='c'/>"
              "<x><Hosts primary=\"h2\"/></x></R>\r\n");
    // The path differs in case from the one written above and is still found.
    CXmlParser::DomResult result = CXmlParser::ParseFile("C:\\XAV\\config\\A.xml");
    ASSERT_TRUE(result) << result.error;
    // Elements come back in document order, the nested one included, so hosts[0] is the element
    // with two attributes.
    auto hosts = CXmlParser::ElementsByName(*result.document, "Hosts");
    ASSERT_EQ(hosts.size(), 2u);
    auto attrs = CXmlParser::Attributes(*hosts[0]);
    ASSERT_EQ(attrs.size(), 2u);
    EXPECT_EQ(CXmlParser::Attributes(*hosts[1]).at(0).second, "h2");
    bool sawPrimary = false;
    // The order of attributes is not relied on, so the loop looks for primary by name; &amp; has
    // become a plain ampersand.
    for (auto& [name, value] : attrs)
        if (name == "primary") {
            sawPrimary = true;
            EXPECT_EQ(value, "h&1");
        }
    EXPECT_TRUE(sawPrimary);
    // Element names are matched with case.
    EXPECT_TRUE(CXmlParser::ElementsByName(*result.document, "hosts").empty());
}

// A memo must answer as a fresh read would: for the elements of its own
// document only, the same on every read, and nothing once it has ended.
TEST_F(XmlParserTest, AnAttributeMemoAnswersOnlyForItsOwnDocument) {
    const auto parse = [](const std::string& value) {
        // Each document has two Build elements; the second has only a path, led by a two-byte
        // UTF-8 character.
        return CXmlParser::ParseBuffer("<R><Build drive='C:' path='" + value + "'/><Build path='\xC3\xBC" +
                                           value + "'/></R>",
                                       "mem");
    };
    CXmlParser::DomResult first = parse("one");
    CXmlParser::DomResult second = parse("two");
    ASSERT_TRUE(first && second);
    const auto elements = [](const CXmlParser::DomResult& r) {
        return CXmlParser::ElementsByName(*r.document, "Build");
    };
    // These four lists are read with no memo alive, and stand for the right answers.
    std::vector<CXmlParser::AttributeList> fresh;
    for (const auto* e : elements(first))
        fresh.push_back(CXmlParser::Attributes(*e));
    for (const auto* e : elements(second))
        fresh.push_back(CXmlParser::Attributes(*e));
    ASSERT_EQ(fresh.size(), 4u);
    EXPECT_EQ(fresh[1].at(0).second, "\xC3\xBCone");

    // Reads every Build element of both documents, whichever memo is in place.
    const auto everyRead = [&] {
        std::vector<CXmlParser::AttributeList> lists;
        for (const auto* r : {&first, &second})
            for (const auto* e : elements(*r))
                lists.push_back(CXmlParser::Attributes(*e));
        return lists;
    };
    {
        CXmlParser::AttributeMemo memo(*first.document);
        // The second round would catch a memo that answers its first read correctly and then goes
        // wrong.
        for (int round = 0; round < 2; ++round)
            EXPECT_EQ(everyRead(), fresh) << round;
        // A second memo for the other document must not change the answers for either one.
        CXmlParser::AttributeMemo other(*second.document);
        EXPECT_EQ(everyRead(), fresh);
    }
    // Both ended: the documents go, and later reads go to the parser.
    first.document.reset();
    // With both memos ended and the first document freed, a read from the second document must not
    // touch anything left of either memo.
    EXPECT_EQ(CXmlParser::Attributes(*elements(second)[0]), fresh[2]);
}

TEST_F(XmlParserTest, Utf8SurvivesTheRoundTrip) {
    // One, two, three and four bytes a character (the last a surrogate pair
    // in the parser's own form).
    const std::string text = "M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\xA7\xAA";
    EXPECT_EQ(CXmlParser::ToUtf8(CXmlParser::FromUtf8(text).c_str()), text);
    const XMLCh lone[] = {u'a', 0xD83E, u'b', 0};
    // A high surrogate with no low one after it makes the whole conversion empty, not just the bad
    // character.
    EXPECT_EQ(CXmlParser::ToUtf8(lone), "");
    CXmlParser::DomResult result = CXmlParser::ParseBuffer("<a>" + text + "</a>", "mem");
    ASSERT_TRUE(result) << result.error;
    EXPECT_EQ(RootText(result), text);
}

struct BadCase {
    const char* label;
    std::string bytes;
};

TEST_F(XmlParserTest, EveryFaultyDocumentIsAFailureWithAReason) {
    const BadCase cases[] = {
        {"empty", ""},
        {"not xml", "this is not xml"},
        {"truncated", "<?xml version='1.0' ?>\r\n<Kavren>\r\n<Hosts primary=\"a\" />\r\n<Deb"},
        {"unclosed root", "<Kavren><Hosts primary=\"a\" />"},
        {"two roots", "<a/><b/>"},
        {"bad attribute", "<a x=1/>"},
        {"undeclared entity", "<a>&nope;</a>"},
        {"bad utf-8", "<a>\xFF\xFE</a>"},
    };
    for (const BadCase& c : cases) {
        // The label is the name the buffer goes by in the result's error text.
        CXmlParser::DomResult result = CXmlParser::ParseBuffer(c.bytes, c.label);
        EXPECT_FALSE(result) << c.label;
        EXPECT_FALSE(result.error.empty()) << c.label;
        EXPECT_NE(result.failure, CXmlParser::Failure::None) << c.label;
        Recorder recorder;
        const CXmlParser::SaxResult sax = CXmlParser::ParseSaxBuffer(c.bytes, c.label, recorder);
        EXPECT_FALSE(sax) << c.label;
        EXPECT_NE(sax.failure, CXmlParser::Failure::None) << c.label;
    }
    // A handler that listens for errors hears them, and the document still fails.
    Recorder recorder;
    // The tags do not match; the Recorder counts the error and does not throw, yet the result is
    // still a Parse failure.
    const CXmlParser::SaxResult sax = CXmlParser::ParseSaxBuffer("<a><b></a>", "mismatch", recorder);
    EXPECT_FALSE(sax);
    EXPECT_EQ(sax.failure, CXmlParser::Failure::Parse);
    EXPECT_GE(recorder.fatalErrors, 1);
}

TEST_F(XmlParserTest, AMissingFileIsAFailure) {
    CXmlParser::DomResult result = CXmlParser::ParseFile("c:\\xav\\config\\none.xml");
    EXPECT_FALSE(result);
    // A missing file counts as an Xml failure, not a Parse failure, and the error names the file.
    EXPECT_EQ(result.failure, CXmlParser::Failure::Xml);
    EXPECT_NE(result.error.find("none.xml"), std::string::npos) << result.error;
}

TEST_F(XmlParserTest, AnExternalEntityIsNeverOpened) {
    writeFile("c:\\secret.txt", "TOPSECRET");
    // host gives the real path of the tree file, so the entities below point at a file that does
    // exist.
    const std::string hostPath = host("c:\\secret.txt");
    // A general entity by file URL, the same by bare path, a parameter entity, and an entity over
    // http to port 9 on the loopback address.
    const std::string docs[] = {
        "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + hostPath + "\">]><a>&x;</a>",
        "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + hostPath + "\">]><a>&x;</a>",
        "<!DOCTYPE a [<!ENTITY % p SYSTEM \"file://" + hostPath + "\"> %p;]><a/>",
        "<!DOCTYPE a [<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">]><a>&x;</a>",
    };
    for (const std::string& doc : docs) {
        CXmlParser::DomResult result = CXmlParser::ParseBuffer(doc, "doc");
        EXPECT_FALSE(result) << doc;
        // Each document must fail, and the file's text must show neither in the DOM error nor in
        // the text the SAX handler receives.
        EXPECT_EQ(result.error.find("TOPSECRET"), std::string::npos);
        Recorder recorder;
        CXmlParser::SaxResult sax = CXmlParser::ParseSaxBuffer(doc, "doc", recorder);
        EXPECT_FALSE(sax) << doc;
        EXPECT_EQ(recorder.text.find("TOPSECRET"), std::string::npos);
    }
}

TEST_F(XmlParserTest, AnExternalDtdIsIgnoredNotFetched) {
    writeFile("c:\\evil.dtd", "<!ENTITY x \"FROMDTD\">");
    const std::string doc =
        "<!DOCTYPE a SYSTEM \"file://" + host("c:\\evil.dtd") + "\"><a>plain</a>";
    // The document names an external DTD and must still parse; its entity is never referenced.
    CXmlParser::DomResult result = CXmlParser::ParseBuffer(doc, "doc");
    ASSERT_TRUE(result) << result.error;
    EXPECT_EQ(RootText(result), "plain");
}

TEST_F(XmlParserTest, InternalEntityExpansionIsBounded) {
    std::string doc = "<?xml version='1.0'?><!DOCTYPE lolz [<!ENTITY lol0 \"lol\">";
    // Ten levels, each referencing the level below ten times, so lol9 would expand to 10^9 copies
    // of "lol", three billion characters.
    for (int i = 1; i <= 9; ++i) {
        doc += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            doc += "&lol" + std::to_string(i - 1) + ";";
        doc += "\">";
    }
    doc += "]><lolz>&lol9;</lolz>";
    CXmlParser::DomResult result = CXmlParser::ParseBuffer(doc, "lolz");
    EXPECT_FALSE(result);
    Recorder recorder;
    EXPECT_FALSE(CXmlParser::ParseSaxBuffer(doc, "lolz", recorder));
    // Text handed over before the parse stops must stay under a million bytes.
    EXPECT_LT(recorder.text.size(), 1000000u);

    // A handful of ordinary entities is fine.
    CXmlParser::DomResult small =
        CXmlParser::ParseBuffer("<!DOCTYPE a [<!ENTITY e \"x&amp;y\">]><a>&e;&e;</a>", "small");
    ASSERT_TRUE(small) << small.error;
    EXPECT_EQ(RootText(small), "x&yx&y");
}

TEST_F(XmlParserTest, SaxHandsTheDocumentToTheHandler) {
    writeFile("c:\\cmd.xml", "<?xml version=\"1.0\"?>\r\n<Cmd><Task name='t'>go</Task></Cmd>");
    Recorder recorder;
    CXmlParser::SaxResult result = CXmlParser::ParseSaxFile("c:\\cmd.xml", recorder);
    ASSERT_TRUE(result) << result.error;
    // The CRLF after the declaration lies outside the root element, so it is not passed to
    // characters and the text is only "go".
    EXPECT_EQ(recorder.names, (std::vector<std::string>{"Cmd", "Task"}));
    EXPECT_EQ(recorder.text, "go");
    // A missing file fails for SAX too, with the same handler.
    EXPECT_FALSE(CXmlParser::ParseSaxFile("c:\\missing.xml", recorder));
}

TEST_F(XmlParserTest, NamespacesAreNotProcessed) {
    CXmlParser::DomResult result =
        CXmlParser::ParseBuffer("<p:a xmlns:p=\"urn:x\"><q:b/></p:a>", "ns");
    ASSERT_TRUE(result) << result.error;
    // The prefix stays part of the name, and the undeclared prefix q is not an error.
    EXPECT_EQ(CXmlParser::ElementsByName(*result.document, "q:b").size(), 1u);
}

} // namespace
