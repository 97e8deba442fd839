/*
 * Pins down string, number, version, file and font helpers by calling them with small fixed inputs
 * and comparing the results. Most of the multibyte tests share the constant Mixed, whose
 * characters take 1, 3, 1, 4 and 1 bytes, so that a mix-up of character and byte positions shows.
 * The file tests work in a temporary folder of their own and reuse one result list, so that
 * entries left from an earlier call would be noticed. The font test makes a GUI application if
 * there is none and drops it when it ends.
 */
#include "services/SysUtils.h"

#include "TestSupport.h"
#include "platform/Exceptions.h"

#include <QGuiApplication>

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sys/stat.h>

using namespace vell;

namespace {

// "a", "あ" (3 bytes), "\", "𝄞" (4 bytes), "c"
const std::string Mixed = "a\xE3\x81\x82\\\xF0\x9D\x84\x9E"
                          "c";

TEST(MbStrings, StepOverWholeSequences) {
    // The 10 bytes of Mixed are: "a" at 1, the three-byte character at 2 to 4, the backslash at 5,
    // the four-byte character at 6 to 9 and "c" at 10. Character and byte positions both count
    // from 1.
    EXPECT_EQ(MbLength(Mixed), 5);
    EXPECT_EQ(MbLength(""), 0);
    EXPECT_EQ(MbCopy(Mixed, 2, 1), "\xE3\x81\x82");
    EXPECT_EQ(MbCopy(Mixed, 4, 10), "\xF0\x9D\x84\x9E"
                                    "c");
    // A start of 0 is taken as 1, while a start past the last character gives an empty string.
    EXPECT_EQ(MbCopy(Mixed, 0, 1), "a");
    EXPECT_EQ(MbCopy(Mixed, 9, 1), "");
    EXPECT_EQ(MbCopy(Mixed, 1, 0), "");
    // Character 3 comes after 1 + 3 bytes, so it starts at byte 5. Index 0 gives 1, and an index
    // past the last character gives the byte after the end, here 11.
    EXPECT_EQ(MbCharToBytePos(Mixed, 0), 1);
    EXPECT_EQ(MbCharToBytePos(Mixed, 3), 5);
    EXPECT_EQ(MbCharToBytePos(Mixed, 9), static_cast<int>(Mixed.size()) + 1);

    EXPECT_EQ(MbCharCodeAt(Mixed, 1), 'a');
    EXPECT_EQ(MbCharCodeAt(Mixed, 2), 0x3042u);
    EXPECT_EQ(MbCharCodeAt(Mixed, 4), 0x1D11Eu);
    EXPECT_EQ(MbCharCodeAt(Mixed, 6), 0u);

    // The answer is in characters, not bytes: the backslash is byte 5 but character 3. 0 means not
    // found, and an empty search string also gives 0.
    EXPECT_EQ(MbPos("\\", Mixed), 3);
    EXPECT_EQ(MbPos("c", Mixed), 5);
    EXPECT_EQ(MbPos("\x81", Mixed), 0) << "a continuation byte is no character boundary";
    EXPECT_EQ(MbPos("", Mixed), 0);

    std::string s = Mixed;
    // Takes out characters 2 and 3, which are 4 bytes. Below, a count that is too large removes
    // the rest, and a start past the end changes nothing.
    MbDelete(s, 2, 2);
    EXPECT_EQ(s, "a\xF0\x9D\x84\x9E"
                 "c");
    MbDelete(s, 2, 99);
    EXPECT_EQ(s, "a");
    MbDelete(s, 5, 1);
    EXPECT_EQ(s, "a");
}

TEST(MbStrings, MalformedSequencesCountByteByByte) {
    // A truncated three-byte sequence, then "a"; a stray continuation byte; an invalid lead.
    const std::string truncated = "\xE3\x81"
                                  "a";
    // The cut-off pair E3 81 counts as one character whose code is its lead byte alone, and the
    // "a" after it is not swallowed. Stray continuation bytes count one each.
    EXPECT_EQ(MbLength(truncated), 2);
    EXPECT_EQ(MbCharCodeAt(truncated, 1), 0xE3u);
    EXPECT_EQ(MbCharCodeAt(truncated, 2), 'a');
    EXPECT_EQ(MbLength("\x81\x81"), 2);
    EXPECT_EQ(MbLength("\xFF"
                       "a"),
              2);
    // A continuation byte with no lead before it stands as a character of its own, so it trails
    // nothing.
    EXPECT_FALSE(MbIsTrailByte("\x81\x81", 2));
}

TEST(MbStrings, TrailBytesAndIllegalIndex) {
    EXPECT_FALSE(MbIsTrailByte(Mixed, 1));
    EXPECT_FALSE(MbIsTrailByte(Mixed, 2));
    EXPECT_TRUE(MbIsTrailByte(Mixed, 3));
    EXPECT_TRUE(MbIsTrailByte(Mixed, 4));
    EXPECT_TRUE(MbIsTrailByte(Mixed, 9));
    EXPECT_FALSE(MbIsTrailByte(Mixed, 10));
    // Valid byte positions run from 1 to 10, so 0 and 11 lie just outside. The exact message is
    // part of what is checked.
    for (int bad : {0, static_cast<int>(Mixed.size()) + 1}) {
        try {
            MbIsTrailByte(Mixed, bad);
            FAIL() << bad;
        } catch (const EVellError& e) {
            EXPECT_STREQ(e.what(), "Illegal Index");
        }
    }
}

TEST(MbStrings, CutToken) {
    // It differs from the full-width semicolon, EF BC 9B, only in its last byte; the last case
    // depends on that.
    const std::string colon = "\xEF\xBC\x9A"; // full-width colon
    struct Case {
        std::string s, delims, token, rest;
    } cases[] = {
        {"dir\\file", "\\", "dir", "file"},
        {"a,b;c", ";,", "a", "b;c"},
        {"no delimiter", ",", "no delimiter", ""},
        {"abc", "", "abc", ""},
        {"", ",", "", ""},
        {",lead", ",", "", "lead"},
        {"名前" + colon + "値", colon, "名前", "値"},
        // The lead byte of the delimiter alone must not cut a different character.
        {"\xEF\xBC\x9B" + colon + "x", colon, "\xEF\xBC\x9B", "x"},
    };
    for (const Case& c : cases) {
        std::string s = c.s, token;
        // Each character of delims is a delimiter by itself, and only the first one found cuts:
        // "a,b;c" with ";," gives the token "a" and leaves "b;c". The delimiter is dropped. If
        // none is found, the token takes the whole text and s ends empty.
        MbCutToken(s, c.delims, token);
        EXPECT_EQ(token, c.token) << c.s;
        EXPECT_EQ(s, c.rest) << c.s;
    }
}

TEST(TabStrings, SplitAndJoin) {
    TTabStrings list;
    list.Delimiter = ',';
    list.SetDelimitedText("a,,b");
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Get(1), "");
    EXPECT_EQ(list.GetDelimitedText(), "a,,b");
    // A delimiter at the very end adds no empty field, unlike the two in a row above, which keep
    // one between them.
    list.SetDelimitedText("a,b,");
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetField(1), "b");
    // Fields count from 0. GetField answers an index out of range with an empty string, where Get
    // throws.
    EXPECT_EQ(list.GetField(2), "");
    EXPECT_EQ(list.GetField(-1), "");
    EXPECT_THROW(list.Get(2), EListError);
    list.SetDelimitedText("");
    EXPECT_EQ(list.Count(), 0);

    // Delimiter is not set here: a new list splits at tabs.
    TTabStrings tabs;
    tabs.SetDelimitedText("x\t\xE3\x81\x82\ty");
    ASSERT_EQ(tabs.Count(), 3);
    EXPECT_EQ(tabs.Get(1), "\xE3\x81\x82");
}

TEST(Numbers, ParseAndFormat) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"12", true, 12},
        {"  -7", true, -7},
        {"+3", true, 3},
        {"$FF00FF", true, 0xFF00FF},
        {"0x10", true, 16},
        {"$FFFFFFFF", true, -1},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"", false, 0},
        {"12 ", false, 0},
        {"1.5", false, 0},
        {"abc", false, 0},
        {"$", false, 0},
    };
    // Leading spaces and a sign are accepted, trailing spaces are not. Hexadecimal input may fill
    // all 32 bits, so $FFFFFFFF reads as -1, while decimal 2147483648 is one above the largest
    // value and fails.
    for (const Case& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
        // What a failed parse leaves in v is left open.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    EXPECT_EQ(StrToIntDef("x", 42), 42);

    EXPECT_EQ(FormatThousands(0), "0");
    EXPECT_EQ(FormatThousands(999), "999");
    EXPECT_EQ(FormatThousands(1000), "1,000");
    EXPECT_EQ(FormatThousands(1234567), "1,234,567");
    EXPECT_EQ(FormatThousands(-1234), "-1,234");
    // The smallest value has no positive counterpart in 64 bits, so a formatter that simply
    // negated its input would overflow here.
    EXPECT_EQ(FormatThousands(INT64_MIN), "-9,223,372,036,854,775,808");
}

TEST(Versions, Formatting) {
    // The result has three parts, the second and third padded to two digits. Missing or
    // non-numeric parts become 0 and a fourth part is dropped, but an empty text stays empty.
    EXPECT_EQ(FormatVersionText("1.2"), "1.02.00");
    EXPECT_EQ(FormatVersionText("2.11.2.0"), "2.11.02");
    EXPECT_EQ(FormatVersionText("x.3"), "0.03.00");
    EXPECT_EQ(FormatVersionText(""), "");
    EXPECT_EQ(GetFileVersionText("/bin/sh"), "");
    EXPECT_FALSE(GetAppVersionText().empty());
}

TEST(Names, CaseInsensitiveAscii) {
    EXPECT_TRUE(SameText("LayerName", "layername"));
    EXPECT_FALSE(SameText("Layer", "Layers"));
    EXPECT_FALSE(SameText("\xC3\x84", "\xC3\xA4")) << "only ASCII letters fold";
    EXPECT_EQ(LowerCaseName("AbC\xC3\x84"), "abc\xC3\x84");
}

TEST(Files, ListFilesByAttributes) {
    test::TempDir dir;
    test::WriteFileBytes(dir.File("plain.txt"), "x");
    test::WriteFileBytes(dir.File(".hidden"), "x");
    std::filesystem::create_directory(dir.File("sub"));
    test::WriteFileBytes(dir.File("sub/inner.txt"), "x");

    // Sorting both sides keeps the comparison independent of the order in which the folder is
    // read.
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    std::vector<std::string> list{"stale"};
    ListFiles(dir.Path(), 47, true, false, false, false, list, true);
    EXPECT_EQ(sorted(list), sorted({dir.File(".hidden"), dir.File("plain.txt")}));

    // The slash added to the path must not show up doubled in the result. Folders are listed with
    // a slash at their end.
    ListFiles(dir.Path() + "/", faDirectory, false, false, true, false, list, true);
    EXPECT_EQ(list, std::vector<std::string>{dir.File("sub/")});

    ListFiles(dir.Path(), faDirectory | faHidden, true, false, true, true, list, true);
    EXPECT_EQ(sorted(list), sorted({dir.File(".hidden"), dir.File("plain.txt"), dir.File("sub/"),
                                    dir.File("sub/inner.txt")}));

    // A folder that does not exist gives an empty list, not an exception, and the entries of the
    // call before are gone.
    ListFiles(dir.File("missing"), 47, true, false, false, false, list, true);
    EXPECT_TRUE(list.empty());

    // Read-only is an attribute of its own; clearing it makes the file writable.
    ::chmod(dir.File("plain.txt").c_str(), 0444);
    ListFiles(dir.Path(), faReadOnly, false, false, false, false, list, true);
    EXPECT_EQ(list, std::vector<std::string>{dir.File("plain.txt")});
    // The fourth argument is true only in this call, and it is what clears the read-only mark. The
    // mode bit is then read directly, since a trial write would succeed for root either way.
    ListFiles(dir.Path(), faReadOnly, false, true, false, false, list, true);
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("plain.txt").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

TEST(Files, ShortcutsAreSymbolicLinks) {
    test::TempDir dir;
    test::WriteFileBytes(dir.File("target.png"), "x");
    std::filesystem::create_symlink(dir.File("target.png"), dir.File("link.png"));
    // The temporary folder may itself be reached through links, so the expected path is made
    // canonical before comparing.
    const std::string target = std::filesystem::canonical(dir.File("target.png")).string();
    EXPECT_EQ(ResolveShortcutTarget(dir.File("link.png")), target);
    EXPECT_EQ(ResolveShortcutFile(dir.File("link.png")), target);
    EXPECT_EQ(ResolveShortcutTarget(dir.File("target.png")), "");
    std::filesystem::create_symlink(dir.File("gone"), dir.File("broken"));
    // An empty result stands both for a path that is no link and for a link whose target does not
    // exist.
    EXPECT_EQ(ResolveShortcutTarget(dir.File("broken")), "");
}

TEST(Fonts, ScalableFamiliesSorted) {
    std::vector<std::string> names{"stale"};
    std::unique_ptr<QGuiApplication> app;
    // A process can hold only one Qt application object, so an existing one is used if it is a GUI
    // application, and otherwise the test is skipped. app is declared outside this block because
    // the font query further down still needs it.
    if (QCoreApplication::instance() == nullptr) {
        GetTrueTypeFontNames(names, true, false);
        EXPECT_TRUE(names.empty()) << "no font list without a GUI application";
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // Qt keeps using argc and argv while the application lives, so they must outlast this
        // block.
        static int argc = 1;
        static char arg0[] = "test_services";
        static char* argv[] = {arg0, nullptr};
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        GTEST_SKIP() << "another test made a non-GUI application";
    }
    GetTrueTypeFontNames(names, true, false);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
    }));
    EXPECT_TRUE(
        std::none_of(names.begin(), names.end(), [](const std::string& n) { return n.starts_with('@'); }));
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "each family once";
    // The family is looked for only on machines where its font file is installed at this path.
    if (std::filesystem::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")) {
        EXPECT_NE(std::find(names.begin(), names.end(), "DejaVu Sans"), names.end());
    }
}

} // namespace
