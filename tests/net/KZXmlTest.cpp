/*
 * Tests for an XML document class that builds trees through Root, AddChild and Params, writes them
 * on one line with SaveToText and reads them back with LoadFromText. Encoding 1 writes the
 * ISO-8859-1 declaration and encoding 2 writes the UTF-8 one. The round-trip tests check that
 * every byte from 1 to 255 survives both encodings. They also check that whatever the reader
 * builds from arbitrary text is written so that it reloads to the same text. ReadingRules pins the
 * lenient parser case by case through Dump, a compact tree printer. The remaining tests cover list
 * lookups, parameter parsing, the escaping helpers and whole-file saving.
 */
#include "net/KZXml.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The declaration the writer emits for encoding 1, also used when the encoding is 0; DeclUtf8 is
// the one for encoding 2.
const std::string Decl = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
const std::string DeclUtf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// A compact picture of a tree: name[attr=value,...](children){value}
std::string Dump(const TXmlNode* n) {
    // Each part appears only when it is non-empty, so a bare leaf prints as its name alone. For
    // example, element a with attribute k=1 and one child b holding x prints as a[k=1](b{x}).
    std::string s = n->Name();
    if (n->Params().Count() > 0) {
        s += "[";
        for (int i = 0; i < n->Params().Count(); ++i)
            s += (i ? "," : "") + n->Params().Items(i)->Name() + "=" + n->Params().Items(i)->Value();
        s += "]";
    }
    if (n->Children().Count() > 0) {
        s += "(";
        for (int i = 0; i < n->Children().Count(); ++i)
            s += (i ? " " : "") + Dump(n->Children().Items(i));
        s += ")";
    }
    if (!n->Value().empty())
        s += "{" + n->Value() + "}";
    return s;
}

// Holds every byte from 1 to 255 in order, 255 characters in all; zero is left out.
std::string AllBytes() {
    std::string s;
    for (int b = 1; b < 256; ++b)
        s.push_back(static_cast<char>(b));
    return s;
}

} // namespace

// A fresh document has version 1.0, encoding 1 and a root named ROOT. AllNodes counts that root,
// so it holds one node.
TEST(KZXml, NewDocumentSavesDeclarationAndEmptyRoot) {
    TKZXML doc;
    EXPECT_EQ(doc.Version(), "1.0");
    EXPECT_EQ(doc.Encoding(), 1);
    EXPECT_EQ(doc.SaveToText(), Decl + "<ROOT></ROOT>");
    EXPECT_EQ(doc.AllNodes().Count(), 1);
}

// There is no whitespace between tags, and an empty element still gets a separate close tag. In
// element text, <, & and > are escaped but a double quote stays raw.
TEST(KZXml, WritesOnOneLineWithoutShortForm) {
    TKZXML doc;
    doc.Root()->SetName("settings");
    TXmlNode* general = doc.Root()->AddChild("general");
    general->Params().SetParam("id", "7");
    general->AddChild("empty");
    general->AddChild("v", "a<b&c>d\"e");
    EXPECT_EQ(doc.SaveToText(), Decl +
                                    "<settings><general id=\"7\"><empty></empty><v>a&lt;b&amp;c&gt;d\"e</v>"
                                    "</general></settings>");
}

// Covers both encodings. Each byte is stored three ways: as a child value, as an attribute, and
// inside an attribute between x and y.
TEST(KZXml, EveryByteRoundTripsInValuesAndAttributes) {
    for (uint8_t encoding : {1, 2}) {
        TKZXML doc;
        doc.SetEncoding(encoding);
        doc.Root()->SetName("r");
        for (int b = 1; b < 256; ++b) {
            const std::string one(1, static_cast<char>(b));
            TXmlNode* n = doc.Root()->AddChild("c", one);
            n->Params().SetParam("a", one);
            n->Params().SetParam("mixed", "x" + one + "y");
        }
        doc.Root()->AddChild("all", AllBytes())->Params().SetParam("all", AllBytes());
        // A value made only of whitespace must survive, although the reader drops blank text
        // around child tags (see ReadingRules).
        doc.Root()->AddChild("blank", "  \t\r\n ");
        const std::string text = doc.SaveToText();

        TKZXML back;
        ASSERT_TRUE(back.LoadFromText(text));
        EXPECT_EQ(back.Encoding(), encoding);
        // 257 children: the 255 single-byte children plus "all" and "blank".
        ASSERT_EQ(back.Root()->Children().Count(), 257);
        for (int b = 1; b < 256; ++b) {
            const std::string one(1, static_cast<char>(b));
            const TXmlNode* n = back.Root()->Children().Items(b - 1);
            EXPECT_EQ(n->Value(), one) << "encoding " << int(encoding) << " byte " << b;
            EXPECT_EQ(n->Params().ReadValue("a"), one) << "encoding " << int(encoding) << " byte " << b;
            EXPECT_EQ(n->Params().ReadValue("mixed"), "x" + one + "y") << "byte " << b;
        }
        EXPECT_EQ(back.Root()->Children().ReadValue("all"), AllBytes());
        EXPECT_EQ(back.Root()->Children().Find("all")->Params().ReadValue("all"), AllBytes());
        EXPECT_EQ(back.Root()->Children().ReadValue("blank"), "  \t\r\n ");
        // Saving the reloaded tree must reproduce the first text byte for byte, not just an equal
        // tree.
        EXPECT_EQ(back.SaveToText(), text);
    }
}

// Under encoding 2, the single byte 0xFC in a value is written as the two-byte UTF-8 sequence C3
// BC.
TEST(KZXml, Utf8EncodingWritesLatin1LettersAsTwoBytes) {
    TKZXML doc;
    doc.SetEncoding(2);
    doc.Root()->AddChild("n", "\xFC");
    EXPECT_EQ(doc.SaveToText(), DeclUtf8 + "<ROOT><n>\xC3\xBC</n></ROOT>");
}

// Entity-like text inside a value has to be escaped again on writing, or the reader would turn
// "&lt;" into "<".
TEST(KZXml, ValueThatLooksEscapedRoundTrips) {
    TKZXML doc;
    doc.Root()->AddChild("n", "&lt; is < and &#65; &amp;");
    TKZXML back;
    ASSERT_TRUE(back.LoadFromText(doc.SaveToText()));
    EXPECT_EQ(back.Root()->Children().ReadValue("n"), "&lt; is < and &#65; &amp;");
}

// Each body is loaded after Decl, and the root's Dump is compared with the expected picture.
TEST(KZXml, ReadingRules) {
    struct Case {
        const char* body;
        const char* tree;
    };
    const Case cases[] = {
        {"<a><b/><c>x</c></a>", "a(b c{x})"},
        {"<a><b k=\"1\"/></a>", "a(b[k=1])"},
        // A closing tag that does not match opens a new child; the match is case-sensitive.
        {"<a><b></c></b></a>", "a(b(/c(/b(/a))))"},
        {"<a><b></B></b></a>", "a(b(/B(/b(/a))))"},
        {"<a><![CDATA[<x> &amp; ]]></a>", "a{<x> & }"},
        {"<a><![cdata[1]]>2<![CDATA[3]]></a>", "a{123}"},
        {"<a>&amp;lt;&#65;&#x42;&foo;&#300;&#;&lt</a>", "a{&lt;AB&foo;&#300;&#;&lt}"},
        // Control bytes are dropped; tabs and line breaks stay in a value that is not blank.
        {"<a>x\x01y\x1f</a>", "a{xy}"},
        {"<a>x\r\n\ty</a>", "a{x\r\n\ty}"},
        {"<a>\r\n  <b>v</b>\r\n</a>", "a(b{v})"},
        {"<a\r\nk=\"v\"\tl=\"w\"></a>", "a[k=v,l=w]"},
        // The same inside long runs, which the reader skips several bytes at a time.
        {"<abcdefghijkl "
         "attr=\"0123456789\"\tb=\"x\"><n>0123456789abcdef\x02ghij\xE9klmnopqrs</n></abcdefghijkl>",
         "abcdefghijkl[attr=0123456789,b=x](n{0123456789abcdefghij\xE9klmnopqrs})"},
        {"<a>0123456789abcdefghij\r\n0123456789abcdefghij</a>",
         "a{0123456789abcdefghij\r\n0123456789abcdefghij}"},
        {"<a><bcdefghijklmnopq>0123456789abcdefghij0123456789</bcdefghijklmnopq></a>",
         "a(bcdefghijklmnopq{0123456789abcdefghij0123456789})"},
        // The attribute rule: any quote character, "=" inside values, unclosed quotes.
        {"<a x='1' y=\"p=q\" z=|a b|></a>", "a[x=1,y=p=q,z=a b]"},
        {"<a q=\"&quot;&gt;\" u=\"no end></a>", "a[q=\">,u=]"},
        {"<a k=\"1\" k=\"2\"></a>", "a[k=1,k=2]"},
        // Text before the root and anything after its end are ignored.
        {"junk<a>v</a><b></b>", "a{v}"},
        {"<a><b>1</b>2<c/>3</a>", "a(b{1} c){3}"},
        // Unfinished documents keep what was read.
        {"<a><b>text", "a(b)"},
        {"<a><b", "a"},
    };
    for (const Case& c : cases) {
        TKZXML doc;
        ASSERT_TRUE(doc.LoadFromText(Decl + c.body)) << c.body;
        EXPECT_EQ(Dump(doc.Root()), c.tree) << c.body;
    }
}

// 5000 children each carry a value and an attribute; AllNodes then holds 5001 nodes, the children
// plus the root.
TEST(KZXml, LargeDocumentsKeepEveryNode) {
    TKZXML doc;
    for (int i = 0; i < 5000; ++i)
        doc.Root()->AddChild("item", "value " + std::to_string(i))->Params().SetParam("n", std::to_string(i));
    const std::string text = doc.SaveToText();
    TKZXML back;
    ASSERT_TRUE(back.LoadFromText(text));
    ASSERT_EQ(back.Root()->Children().Count(), 5000);
    EXPECT_EQ(back.AllNodes().Count(), 5001);
    // Samples from the start, the middle and the end are checked for value, attribute and parent
    // link.
    for (int i : {0, 15, 16, 4095, 4999}) {
        const TXmlNode* n = back.Root()->Children().Items(i);
        EXPECT_EQ(n->Value(), "value " + std::to_string(i));
        EXPECT_EQ(n->Params().ReadValue("n"), std::to_string(i));
        EXPECT_EQ(n->Parent(), back.Root());
    }
    // Loading again replaces every node.
    ASSERT_TRUE(back.LoadFromText(text));
    EXPECT_EQ(back.AllNodes().Count(), 5001);
    EXPECT_EQ(back.SaveToText(), text);
}

// What the reader makes of any text, the writer writes so that it reads back the same: random
// texts rich in markup characters, control bytes and high bytes.
TEST(KZXml, WhateverIsReadIsWrittenSoThatItReadsBack) {
    // The NUL is appended separately because building a std::string from a C string stops at the
    // first zero byte.
    const std::string alphabet =
        std::string("<<<>>>//==\"\"'&&;#x ab!-[]CDATA\t\r\n\x01\x1f\x7f\xe9\xff") + std::string(1, '\0');
    // The fixed seed makes the 3000 random texts the same on every run.
    std::mt19937 random(23);
    for (int round = 0; round < 3000; ++round) {
        std::string text = Decl + "<r k=\"v\">";
        const size_t length = random() % 120;
        for (size_t i = 0; i < length; ++i)
            text += random() % 3 == 0 ? 'x' : alphabet[random() % alphabet.size()];
        TKZXML first;
        // The result of the first load is ignored because arbitrary text may fail. What is checked
        // is that whatever was kept saves to text that reloads and re-saves identically.
        first.LoadFromText(text);
        const std::string saved = first.SaveToText();
        TKZXML second;
        ASSERT_TRUE(second.LoadFromText(saved)) << text;
        ASSERT_EQ(second.SaveToText(), saved) << text;
    }
}

// Text without a declaration is rejected, and so is a declaration with no tag. Either failure
// leaves the default tree with its bare ROOT.
TEST(KZXml, DeclarationAndRootRules) {
    TKZXML doc;
    EXPECT_FALSE(doc.LoadFromText("<a><b>1</b></a>"));
    EXPECT_EQ(Dump(doc.Root()), "ROOT");
    EXPECT_FALSE(doc.LoadFromText("<?xml version=\"1.0\"?>no tags"));
    EXPECT_EQ(Dump(doc.Root()), "ROOT");

    // The declaration is matched without regard to case. "utf-8" gives encoding 2 and an unknown
    // name gives 0, which writes the ISO-8859-1 declaration again.
    ASSERT_TRUE(doc.LoadFromText("<?XML Version=\"2.0\" encoding=\"utf-8\"?><a/>"));
    EXPECT_EQ(doc.Version(), "2.0");
    EXPECT_EQ(doc.Encoding(), 2);
    ASSERT_TRUE(doc.LoadFromText("<?xml version=\"1.0\" encoding=\"windows-1252\"?><a></a>"));
    EXPECT_EQ(doc.Encoding(), 0);
    EXPECT_EQ(doc.SaveToText(), Decl + "<a></a>");

    // The root's attributes are read and decoded like any other element's.
    ASSERT_TRUE(doc.LoadFromText(Decl + "<root id=\"a&amp;b\"><x/></root>"));
    EXPECT_EQ(Dump(doc.Root()), "root[id=a&b](x)");
}

// Reads the older writer's format. Its UTF-8 pairs become single Latin-1 bytes because the
// declaration says UTF-8, and raw CR LF stays in the value.
TEST(KZXml, FilesOfTheOlderWriterStillRead) {
    // Raw line breaks in values, raw UTF-8 for Latin-1 letters, escapes of "&", "<", ">" only.
    TKZXML doc;
    ASSERT_TRUE(doc.LoadFromText(DeclUtf8 + "<ROOT><t>Zeile 1\r\nZeile 2 &lt;&amp;&gt; \xC3\xA8\xC3\xA9</t>"
                                            "<e n=\"caf\xC3\xA9\"/></ROOT>"));
    EXPECT_EQ(doc.Root()->Children().ReadValue("t"), "Zeile 1\r\nZeile 2 <&> \xE8\xE9");
    EXPECT_EQ(doc.Root()->Children().Find("e")->Params().ReadValue("n"), "caf\xE9");
}

// The reader can produce names such as empty ones or ones starting with '/'. Here, one
// save-and-reload pass must reach a fixed point.
TEST(KZXml, WriterLeavesOutNamesThatWouldReadBackDifferently) {
    // Each input reads into a tree the writer cannot reproduce exactly as it stands; what it
    // writes must read back to the same text.
    const char* inputs[] = {"<a/><b></b>",  "<a><b//></a>",           "<a><b></><c>1</c></a>",
                            "<a></a/></a>", "<  x=\"1\"><b></b></ >", "<a><![CDATA[x]]><a/></a>"};
    for (const char* body : inputs) {
        TKZXML first;
        ASSERT_TRUE(first.LoadFromText(Decl + body)) << body;
        const std::string saved = first.SaveToText();
        TKZXML second;
        ASSERT_TRUE(second.LoadFromText(saved)) << body;
        EXPECT_EQ(second.SaveToText(), saved) << body;
    }
    TKZXML doc;
    doc.Root()->AddChild("bad name");
    doc.Root()->AddChild("/ROOT");
    doc.Root()->AddChild("ok")->Params().SetParam("a=b", "1");
    // Element names containing a space or starting with '/' are left out, and so are attribute
    // names containing '='. Only "ok" is written, without its attribute.
    EXPECT_EQ(doc.SaveToText(), Decl + "<ROOT><ok></ok></ROOT>");
}

// Add ignores a null node and sets the parent of the node it adds. Items returns null outside
// 0..Count-1. Find returns the first match and compares names with case.
TEST(KZXml, NodeListLookups) {
    TKZXML doc;
    TXmlNodes& kids = doc.Root()->Children();
    kids.Add(doc.NewNode("item", "1"));
    kids.Add(doc.NewNode("item", "2"));
    kids.Add(doc.NewNode("Item", "3"));
    kids.Add(nullptr);
    EXPECT_EQ(kids.Count(), 3);
    EXPECT_EQ(kids.Items(3), nullptr);
    EXPECT_EQ(kids.Items(-1), nullptr);
    EXPECT_EQ(kids.Find("item")->Value(), "1");
    EXPECT_EQ(kids.Items(0)->Parent(), doc.Root());
    EXPECT_FALSE(kids.Exists("ITEM"));

    // SetValue updates the first match and reports it through the out-parameter; when nothing
    // matches it creates a child. Here AllNodes grows to 5: the root plus four children.
    TXmlNode* node = nullptr;
    ASSERT_TRUE(kids.SetValue(node, "item", "9"));
    EXPECT_EQ(node, kids.Items(0));
    ASSERT_TRUE(kids.SetValue(node, "new", "x"));
    EXPECT_EQ(kids.Count(), 4);
    EXPECT_EQ(doc.AllNodes().Count(), 5);

    // FindAll fills a list that refers to nodes without re-parenting them. It fails for a null
    // target and for the document's own AllNodes list.
    TXmlNodes found;
    ASSERT_TRUE(kids.FindAll("item", &found));
    ASSERT_EQ(found.Count(), 2);
    EXPECT_EQ(found.Items(1)->Value(), "2");
    EXPECT_EQ(found.Items(1)->Parent(), doc.Root());
    EXPECT_FALSE(kids.FindAll("item", nullptr));
    EXPECT_FALSE(kids.FindAll("item", &doc.AllNodes()));

    EXPECT_EQ(kids.ReadValue("missing", "def"), "def");
    // "9" parses as a number; "x" does not, so the default is returned.
    EXPECT_EQ(kids.ReadInteger("item", -1), 9);
    EXPECT_EQ(kids.ReadInteger("new", -1), -1);

    // Matching goes by element name plus the value of the "id" attribute. The first two calls
    // create two acc nodes. The third call, with a fresh pointer, finds id 17 and replaces v1 with
    // v3. Attribute names are compared with case.
    ASSERT_TRUE(kids.SetValueWithParam(node, "acc", "v1", "17", "id"));
    ASSERT_TRUE(kids.SetValueWithParam(node, "acc", "v2", "18", "id"));
    TXmlNode* again = nullptr;
    ASSERT_TRUE(kids.SetValueWithParam(again, "acc", "v3", "17", "id"));
    EXPECT_EQ(kids.FindWithParam("acc", "id", "17")->Value(), "v3");
    EXPECT_EQ(kids.FindWithParam("acc", "id", "18")->Value(), "v2");
    EXPECT_EQ(kids.FindWithParam("acc", "ID", "18"), nullptr);

    // A result list refers to nodes without owning them; the tree cannot become a cycle.
    TXmlNodes loose;
    // A list that belongs to no node cannot create children, so SetValue fails.
    EXPECT_FALSE(loose.SetValue(node, "x", "y"));
    TXmlNode* child = doc.Root()->AddChild("child");
    // Adding the root under its own descendant, or adding another document's root, is refused, and
    // the count stays 0.
    child->Children().Add(doc.Root());
    EXPECT_EQ(child->Children().Count(), 0);
    TKZXML other;
    child->Children().Add(other.Root());
    EXPECT_EQ(child->Children().Count(), 0);

    // Clear drops every child and leaves only a default root named ROOT.
    doc.Clear();
    EXPECT_EQ(doc.AllNodes().Count(), 1);
    EXPECT_EQ(doc.Root()->Name(), "ROOT");
}

TEST(KZXml, ParamsAndNumbers) {
    TXmlNodeParamList params;
    // A name made only of whitespace is rejected with -1. AddParam otherwise appends duplicates
    // and returns the new index.
    EXPECT_EQ(params.AddParam(" \t", "x"), -1);
    EXPECT_EQ(params.AddParam("a", "1"), 0);
    EXPECT_EQ(params.AddParam("a", "2"), 1);
    // SetParam overwrites the first match and returns its index, 0 here; an empty name gives -1
    // and a new name is appended at index 2.
    EXPECT_EQ(params.SetParam("a", "3"), 0);
    EXPECT_EQ(params.SetParam("", "3"), -1);
    EXPECT_EQ(params.SetParam("b", "4"), 2);
    EXPECT_EQ(params.IndexOf("B"), -1);
    EXPECT_EQ(params.Items(0)->Value(), "3");
    EXPECT_EQ(params.Items(3), nullptr);

    struct Case {
        const char* value;
        int32_t asInt;
        bool boolTrue;
        bool boolFalse;
    };
    // AsInteger returns the default for text that is not a number or does not fit in 32 bits;
    // "$10" reads as hexadecimal 16. For AsBoolean, 1 and 16 read true, 0 and -3 read false, and
    // non-numbers return the default.
    for (const Case& c : {Case{"1", 1, true, true}, Case{"0", 0, false, false}, Case{"-3", -3, false, false},
                          Case{"x", 42, true, false}, Case{"", 42, true, false}, Case{"$10", 16, true, true},
                          Case{"99999999999", 42, true, false}}) {
        TXmlNodeParam p("n", c.value);
        EXPECT_EQ(p.AsInteger(42), c.asInt) << c.value;
        EXPECT_EQ(p.AsBoolean(true), c.boolTrue) << c.value;
        EXPECT_EQ(p.AsBoolean(false), c.boolFalse) << c.value;
    }
}

TEST(KZXml, EscapingAndLatin1Helpers) {
    // CR and LF become numeric references; the double quote is escaped only when the second
    // argument is true.
    EXPECT_EQ(XmlEscape("a&<>\"\r\n"), "a&amp;&lt;&gt;\"&#13;&#10;");
    EXPECT_EQ(XmlEscape("\"", true), "&quot;");
    // Unescaping is a single pass, so "&amp;amp;" leaves "&amp;". Hex and zero-padded decimal
    // references decode, and 256, beyond one byte, stays literal.
    EXPECT_EQ(XmlUnescape("&amp;amp;&#x41;&#0065;&#256;"), "&amp;AA&#256;");
    EXPECT_EQ(Latin1ToUtf8("A\xFC\xFF"), "A\xC3\xBC\xC3\xBF");
    EXPECT_EQ(Utf8ToLatin1("A\xC3\xBC\xC3\xBF"), "A\xFC\xFF");
    // Sequences beyond Latin-1 are cut to eight bits; a zero result becomes 255.
    EXPECT_EQ(Utf8ToLatin1("\xC0\x80"), "\xFF");
    // A truncated sequence still yields one byte rather than being dropped.
    EXPECT_EQ(Utf8ToLatin1("\xC3"), "\xC0");
}

// Loading a missing file fails and leaves the default tree.
TEST(KZXml, FilesAreReplacedWhole) {
    TTempFolder dir;
    const std::string path = dir.File("doc.xml");
    TKZXML doc;
    EXPECT_FALSE(doc.LoadFromFile(path));
    EXPECT_EQ(Dump(doc.Root()), "ROOT");

    doc.Root()->SetName("cfg");
    doc.Root()->AddChild("pwd", "secret");
    // The second argument sets the new file's permission bits.
    ASSERT_TRUE(doc.SaveToFile(path, 0600));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    doc.Root()->Children().Items(0)->SetValue("changed");
    ASSERT_TRUE(doc.SaveToFile(path));
    // A single directory entry means that saving over the file leaves no second file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("")), {}), 1);

    TKZXML back;
    ASSERT_TRUE(back.LoadFromFile(path));
    EXPECT_EQ(Dump(back.Root()), "cfg(pwd{changed})");
    // A missing folder is not created; the save fails.
    EXPECT_FALSE(doc.SaveToFile(dir.File("missing/doc.xml")));
}
