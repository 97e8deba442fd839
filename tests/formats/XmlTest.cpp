/*
 * Covers an XML element tree that writes itself to a stream and reads itself back: exact output,
 * round trips, broken input, lookups that ignore case, and bounds on depth and running time.
 * SaveText and LoadText pass text through memory streams, and Dump turns a tree into one line, so
 * that expected trees can be written as short strings. The reader fills the element it is called
 * on, which becomes the root and loses its old content first. Malformed text raises no error; the
 * reader keeps what it could make out, down to an empty element.
 */
#include "formats/QrXml.h"
#include "platform/Stream.h"

#include <gtest/gtest.h>

using namespace vell;

namespace {

// The length comes from the stream, since its memory is not a text that ends in a zero.
std::string SaveText(const TQrXmlElement& e) {
    TMemoryStream m;
    e.SaveToStream(m);
    return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.GetSize()));
}

void LoadText(TQrXmlElement& e, const std::string& text) {
    TReadOnlyMemoryStream s(text.data(), static_cast<int64_t>(text.size()));
    e.LoadFromStream(s);
}

// A compact picture of a tree: name{attr=value,...}"text"[children;...].
std::string Dump(const TQrXmlElement& e) {
    std::string s = e.Name;
    // Parts that are empty print no brackets, so "<a></a>" and "<a/>" look the same. Text is
    // printed ahead of the children, so the picture does not show where it stood between them.
    if (e.AttrCount() > 0) {
        s += '{';
        for (int32_t i = 0; i < e.AttrCount(); ++i)
            s += (i ? "," : "") + e.GetAttrItem(i)->Name + "=" + e.GetAttrItem(i)->Value;
        s += '}';
    }
    if (!e.Text.empty()) s += "\"" + e.Text + "\"";
    if (e.ChildCount() > 0) {
        s += '[';
        for (int32_t i = 0; i < e.ChildCount(); ++i)
            s += (i ? ";" : "") + Dump(*e.GetChild(i));
        s += ']';
    }
    return s;
}

std::string LoadDump(const std::string& text) {
    TQrXmlElement e;
    LoadText(e, text);
    return Dump(e);
}

} // namespace

TEST(QrXml, RoundTripKeepsNamesOrderValuesAndTexts) {
    TQrXmlElement root;
    root.Name = "Frames";
    root.SetIntAttr("Version", 200);
    root.SetAttr("Z", "last?");
    // Holds the characters that would break the markup or be changed by line-end handling if they
    // were written as they are.
    root.SetAttr("A", "a&b \"q\" <t> 'apos' tab\there\r\nline");
    root.SetBoolAttr("On", true);
    TQrXmlElement* frame = root.AddChild("Frame");
    frame->SetAttr("Name", "絵 ©");
    frame->AddTextChild("RGB", "FFFFFF000000");
    frame->AddTextChild("名前", "テキスト & <more>\x01");
    frame->AddChild("Layer")->SetIntAttr("Left", -3);
    root.AddChild("Empty");

    TQrXmlElement back;
    LoadText(back, SaveText(root));
    EXPECT_EQ(Dump(back), Dump(root));
    // Parent links and depth do not appear in a dump and are checked here. Child 2 of the frame is
    // "Layer", and its depth is 2 because the root counts as 0.
    EXPECT_EQ(back.GetChild(0)->GetChild(2)->GetParent(), back.GetChild(0));
    EXPECT_EQ(back.GetChild(0)->GetChild(2)->Depth(), 2);
}

TEST(QrXml, WritesIndentedCrLfText) {
    TQrXmlElement root;
    root.Name = "Frames";
    root.SetAttr("Version", "200");
    TQrXmlElement* frame = root.AddChild("Frame");
    frame->SetAttr("Name", "a\tb&\"<>'");
    TQrXmlElement* layers = frame->AddChild("Layers");
    layers->AddTextChild("RGB", "00FF00");
    layers->AddChild("Layer")->SetBoolAttr("Visible", 1);
    root.AddTextChild("Note", "x\ry");
    // Each level adds two spaces, an element with only text stays on one line, and an empty one
    // closes itself. Tab and carriage return become numeric references; the apostrophe is written
    // unchanged.
    EXPECT_EQ(SaveText(root), "<Frames Version=\"200\">\r\n"
                              "  <Frame Name=\"a&#9;b&amp;&quot;&lt;&gt;'\">\r\n"
                              "    <Layers>\r\n"
                              "      <RGB>00FF00</RGB>\r\n"
                              "      <Layer Visible=\"1\" />\r\n"
                              "    </Layers>\r\n"
                              "  </Frame>\r\n"
                              "  <Note>x&#13;y</Note>\r\n"
                              "</Frames>\r\n");
    // A subtree keeps its own indentation; text beside children stays on the opening line.
    layers->Text = "t";
    EXPECT_EQ(SaveText(*layers), "    <Layers>t\r\n"
                                 "      <RGB>00FF00</RGB>\r\n"
                                 "      <Layer Visible=\"1\" />\r\n"
                                 "    </Layers>\r\n");
}

// An end tag that matches the open element in any case closes it; another becomes an empty child,
// so in "<a><b>x</c>y</a>" both "c" and "a" end up inside "b". Text is dropped from an element
// that has children. Elements still open at the end are kept, but a tag without its ">" is not.
// Reading stops once the root is closed.
TEST(QrXml, ReadsTolerantly) {
    // An attribute name is everything before "=", so "flag x" is one name, and the value is the
    // next quoted text: y=z w="2" gives y the value 2. Numeric references are decoded before named
    // ones, so "&#38;lt;" becomes "&lt;" and then "<", while "&amp;lt;" stops at "&lt;".
    // References for 0, 55296 and 70000, hexadecimal ones, unfinished ones and "&apos;" stay as
    // they were written.
    const struct {
        const char* input;
        const char* dump;
    } cases[] = {
        {"", ""},
        {"no tags at all", ""},
        {"<?xml version=\"1.0\"?>\r\n<!-- note -->\r\n<a x=\"1\" />", "a{x=1}"},
        {"<!-- <b> --><a/>", "a"},
        {"<!--><a/>", "a"},
        {"<a v=\"1>2\" w='it''s'/>", "a{v=1>2,w=it}"},
        {"<A></a>trailing<b/>", "A"},
        {"text before <a>in</a> after", "a\"in\""},
        {"<a><b>x</c>y</a>", "a[b[c;a]]"},
        {"<a>text<b/>more</a>", "a[b]"},
        {"<a><b><c>deep", "a[b[c\"deep\"]]"},
        {"<a x=\"1\" X=\"2\" y=\"3\" x=\"4\"/>", "a{x=4,y=3}"},
        {"<a flag x = \"1\" y=z w=\"2\" q=/>", "a{flag x=1,y=2,q=}"},
        {"<a>&#65;&#0;&#70000;&amp;#65;&#x41;&#65</a>", "a\"A&#0;&#70000;&#65;&#x41;&#65\""},
        {"<a>&amp;lt;&#38;lt;&apos;&quot;&gt;</a>", "a\"&lt;<&apos;\">\""},
        {"<a v=\"&#12354;&#233;&#55296;\"/>", "a{v=あé&#55296;}"},
        {"<a>x<?pi?></a>", "a\"x<?pi?>\""},
        {"<a><b attr='1", "a"},
        {"<a><!-- never closed <b/>", "a"},
        {"<>", ""},
        {"<a b=\"1\"", ""},
        {"<名前 値=\"é\">本文</名前>", "名前{値=é}\"本文\""},
    };
    // The input goes into the message because every case fails on the same source line.
    for (const auto& c : cases)
        EXPECT_EQ(LoadDump(c.input), c.dump) << "input: " << c.input;
}

TEST(QrXml, LoadClearsFirstAndReadsFromThePosition) {
    TQrXmlElement e;
    LoadText(e, "<old a=\"1\"><kid/></old>");
    const std::string text = "junk<new/>";
    TReadOnlyMemoryStream s(text.data(), static_cast<int64_t>(text.size()));
    s.SetPosition(4);
    e.LoadFromStream(s);
    EXPECT_EQ(Dump(e), "new");
    // Even an empty input clears the element, so nothing of "new" remains.
    LoadText(e, "");
    EXPECT_EQ(Dump(e), "");
}

TEST(QrXml, AttributeAndChildLookups) {
    TQrXmlElement e;
    LoadText(e, "<Frames Version=\"200\" Neg=\"-1\" Plus=\"+7\" Bad=\"12ab\" Big=\"2147483648\" Empty=\"\" "
                "B1=\"1\" BT=\"true\" B2=\"2\"><Frame/><Layers>t</Layers><layers>u</layers></Frames>");
    EXPECT_EQ(e.IndexOfAttr("version"), 0);
    EXPECT_EQ(e.GetIntAttr("VERSION", 0), 200);
    EXPECT_EQ(e.GetIntAttr("Neg", 0), -1);
    EXPECT_EQ(e.GetIntAttr("Plus", 0), 7);
    // The default also covers values that are present but unusable: trailing letters, an empty
    // text, and 2147483648, which is one more than an int32_t can hold.
    for (const char* name : {"Bad", "Big", "Empty", "Missing"})
        EXPECT_EQ(e.GetIntAttr(name, 42), 42) << name;
    EXPECT_TRUE(e.GetBoolAttr("B1", false));
    // Only "1" reads as true. Any other value that is present gives false even against a default
    // of true; the default serves missing attributes.
    EXPECT_FALSE(e.GetBoolAttr("BT", true));
    EXPECT_FALSE(e.GetBoolAttr("B2", true));
    EXPECT_TRUE(e.GetBoolAttr("Missing", true));
    EXPECT_EQ(e.GetAttr("Missing", "d"), "d");
    EXPECT_EQ(e.GetAttrItem(-1), nullptr);
    EXPECT_EQ(e.GetAttrItem(e.AttrCount()), nullptr);

    EXPECT_TRUE(e.NameIs("FRAMES"));
    // "Layers" and "layers" both match, and the first one wins: index 1 with the text "t".
    EXPECT_EQ(e.IndexOfChild("LAYERS"), 1);
    EXPECT_EQ(e.GetChildText("layers", "d"), "t");
    EXPECT_EQ(e.GetChildText("RGB", "d"), "d");
    EXPECT_EQ(e.FindChild("RGB"), nullptr);
    EXPECT_EQ(e.GetChild(3), nullptr);
    EXPECT_EQ(e.GetChild(-1), nullptr);

    // Setting an existing name in another spelling keeps the first spelling and the place.
    EXPECT_EQ(e.SetAttr("VERSION", "201"), 0);
    EXPECT_EQ(e.GetAttrItem(0)->Name, "Version");
    EXPECT_EQ(e.GetAttrItem(0)->Value, "201");
    const int32_t before = e.AttrCount();
    // A new name goes to the end, so the returned index equals the count from before the call.
    EXPECT_EQ(e.SetIntAttr("New", INT32_MIN), before);
    EXPECT_EQ(e.GetIntAttr("new", 0), INT32_MIN);

    e.Clear();
    EXPECT_EQ(Dump(e), "");
    EXPECT_EQ(e.ChildCount(), 0);
}

TEST(QrXml, NestingIsLimited) {
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<e>";
    TQrXmlElement e;
    LoadText(e, deep + "<after/>");
    // Counts the root as level 1 and walks down the single chain of children.
    int32_t levels = 1;
    const TQrXmlElement* p = &e;
    while (p->ChildCount() > 0) {
        // A second child would mean that a tag beyond the limit was attached to a kept element as
        // a sibling.
        ASSERT_EQ(p->ChildCount(), 1);
        p = p->GetChild(0);
        ++levels;
    }
    EXPECT_EQ(levels, MaxXmlDepth);
    // The deepest element is still an "e", so "after", which stands below the limit, was dropped
    // with the other surplus tags.
    EXPECT_EQ(p->Name, "e");
    // The capped tree still writes and reads back whole.
    TQrXmlElement back;
    LoadText(back, SaveText(e));
    EXPECT_EQ(Dump(back), Dump(e));
}

TEST(QrXml, MalformedInputStaysBoundedAndSafe) {
    TQrXmlElement sample;
    sample.Name = "Frames";
    sample.SetAttr("Name", "a&b\t\"é\"");
    sample.AddChild("Frame")->AddTextChild("RGB", "FFFFFF");
    const std::string text = "<?xml?><!-- c -->" + SaveText(sample);
    // Every truncation reads without fault.
    for (size_t n = 0; n <= text.size(); ++n) {
        TQrXmlElement e;
        LoadText(e, text.substr(0, n));
    }
    // Inputs that a quadratic scan would take hours over; each must finish promptly.
    const size_t n = 200000;
    // Every attribute is the same name in alternating case, so each one has to find and overwrite
    // the first. The last value, 199999, remains under the first spelling.
    std::string sameAttrs = "<a";
    for (size_t i = 0; i < n; ++i)
        sameAttrs += (i % 2 ? " X=\"" : " x=\"") + std::to_string(i) + "\"";
    sameAttrs += "/>";
    TQrXmlElement e;
    LoadText(e, sameAttrs);
    EXPECT_EQ(Dump(e), "a{x=" + std::to_string(n - 1) + "}");

    std::string refs = "<a>";
    for (size_t i = 0; i < n; ++i)
        refs += "&#1&";
    LoadText(e, refs + "</a>");
    // "&#1" is followed by "&" and not by ";", so nothing is decoded and all four characters of
    // each piece stay: 800,000 in total.
    EXPECT_EQ(e.Text.size(), n * 4);

    // 0xE3 begins a three-byte UTF-8 character, but here a "<" or the end of the text follows it.
    // The zeros inside are why the string below is built with a length, less one for the closing
    // zero.
    const char withNulAndCutSequences[] = "<a>\0<b\0/>\xE3<c/>\xE3";
    const std::string broken[] = {std::string(n, '<'),
                                  "<a " + std::string(n, '"'),
                                  std::string(n, '&'),
                                  "<a>" + std::string(n, '>'),
                                  "<a><!--" + std::string(n, '-'),
                                  std::string(withNulAndCutSequences, sizeof withNulAndCutSequences - 1)};
    // Nothing is compared here; the check is that each load returns.
    for (const std::string& s : broken)
        LoadText(e, s);
}
