/*
 * Tests the language manager, which takes its texts from the INI files of one folder, uses English
 * for what another language lacks and saves the filled-in file when it is destroyed. Most tests
 * write small files into a temporary folder, build a manager over it, call LoadLanguage and then
 * LoadGlobalTexts, and look at the texts or at the files left behind. LangManager and
 * HistoryCaptions are global, so tests that set LangManager reset it before they end. The last
 * tests read the shipped language files and the program's sources to check that no text is
 * missing.
 */
#include "services/Lang.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "raster/DIB.h"
#include "services/HashIni.h"
#include "services/MessageSeam.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <unistd.h>

namespace vell {
namespace {

namespace fs = std::filesystem;

// The [Only] section exists in English alone, and LayerMove and the Layer category are the two
// halves of the history caption that the fallback tests expect.
const char* const EnglishText = "[Lang]\nID=0\nCaption=English\nProportionalFont=DejaVu Sans\nFontSize=12\n"
                                "[ActionName]\nEditCopy=Copy\nEditPaste=Paste\nLayerMove=Move Layer\n"
                                "[ActionCategory]\nEdit=Edit\nLayer=Layer\n"
                                "[Only]\nEnglishOnly=From English\n";

// A test writes its files before it builds a manager over Dir. One of them has to carry the
// English ID, because the constructor ends the program when it finds no English.
class LangTest : public ::testing::Test {
protected:
    test::TempDir Dir;
    void Write(const std::string& name, const std::string& text) {
        test::WriteFileBytes(Dir.File(name), text);
    }
};

// The rules in the table: \n becomes a carriage return and a line feed, and \x takes at most two
// hex digits, so \x414 is "A" followed by "4". With no digit after it, \x disappears and \xg
// leaves "g". An unknown escape and a lone backslash at the end stay as written.
TEST(LangEscapes, DecodeTable) {
    struct Case {
        const char* Raw;
        std::string Decoded;
    } cases[] = {
        {R"(a\\b)", "a\\b"},
        {R"(one\ntwo)", "one\r\ntwo"},
        {R"(\x41)", "A"},
        {R"(\x4z)", "\x04z"},
        {R"(\q)", "\\q"},
        {R"(\xg)", "g"},
        {R"(end\)", "end\\"},
        {R"(\x414)", "A4"},
        {"日本\\n語", "日本\r\n語"},
        {R"(\\n)", "\\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeLangEscapes(c.Raw), c.Decoded) << c.Raw;
}

TEST_F(LangTest, AcceleratorsAndColons) {
    Write("english.ini", EnglishText);
    Write("japanese.ini", "[Lang]\nID=1\nCaption=日本語 (Japanese)\n[ActionName]\nEditCopy=コピー\n");
    TLangManager m(Dir.Path());
    // The letter is matched without regard to case and marked where it first occurs. If it does
    // not occur, force appends it in brackets. A text that already has a mark is left alone, but
    // "&&" is a literal ampersand and a trailing "&" marks nothing, so "A&&B" and "Save&" still
    // get one. A letter of 0 changes nothing, even with force.
    struct Case {
        const char* Text;
        char Accel;
        bool Force;
        const char* Result;
    } cases[] = {
        {"Copy", 'C', false, "&Copy"},   {"copy", 'C', false, "&copy"}, {"Paste", 'C', true, "Paste(&C)"},
        {"Paste", 'C', false, "Paste"},  {"Co&py", 'C', true, "Co&py"}, {"A&&B", 'B', false, "A&&&B"},
        {"Save&", 'S', false, "&Save&"}, {"Paste", 0, true, "Paste"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m.AddAccelerator(c.Text, c.Accel, c.Force), c.Result) << c.Text;
    EXPECT_FALSE(HasAccelerator("A&&B"));
    EXPECT_FALSE(HasAccelerator("End&"));
    // The pair "&&" is skipped as literal, the first single mark before "b" goes, and the later
    // one before "c" stays.
    EXPECT_EQ(StripAccelerator("&&A&b&c"), "&&Ab&c");

    EXPECT_EQ(m.GetTextAccel("ActionName", "EditPaste", 'P', false), "&Paste");
    // The mark goes in front of the first "o", and the colon is added after it.
    EXPECT_EQ(m.GetLabelText("ActionName", "EditCopy", 'O'), "C&opy:");
    EXPECT_EQ(m.GetTextColon("ActionName", "EditCopy"), "Copy:");
    // A missing key and a missing section both give an empty text, not an error.
    EXPECT_EQ(m.GetText("ActionName", "Missing"), "");
    EXPECT_EQ(m.GetText("NoSection", "EditCopy"), "");

    ASSERT_TRUE(m.LoadLanguage(LangJapanese));
    m.LoadGlobalTexts();
    EXPECT_TRUE(m.IsCJK());
    // A CJK language gets the letter appended even without force; the colon is full width.
    EXPECT_EQ(m.GetLabelText("ActionName", "EditCopy", 'C'), "コピー(&C)：");
    EXPECT_EQ(m.GetTextAccel("ActionName", "EditCopy", 'C', false), "コピー(&C)");
}

TEST_F(LangTest, FallbackFromEnglishIsWrittenBackAtExit) {
    Write("english.ini", EnglishText);
    Write("japanese.ini", "; translators' note\n[Lang]\nID=1\nCaption=日本語 (Japanese)\n\n"
                          "[ActionName]\nEditCopy=コピー\n");
    {
        // The block ends the manager's life before the file is read again, since the merged texts
        // are written by its destructor.
        TLangManager m(Dir.Path());
        ASSERT_TRUE(m.LoadLanguage(LangJapanese));
        m.LoadGlobalTexts();
        EXPECT_EQ(m.GetLanguageID(), LangJapanese);
        EXPECT_EQ(m.GetText("ActionName", "EditCopy"), "コピー");
        EXPECT_EQ(m.GetText("ActionName", "EditPaste"), "Paste");
        EXPECT_EQ(m.GetText("Only", "EnglishOnly"), "From English");
        // The caption is the action's name followed by its category in brackets; here both parts
        // come from English.
        EXPECT_EQ(HistoryCaptions[hcLayerMove], "Move Layer(Layer)");
        // No file has ID 7. The refused load must leave the current language in place.
        EXPECT_FALSE(m.LoadLanguage(7));
        EXPECT_EQ(m.GetLanguageID(), LangJapanese);
    }
    const THashIniFile merged(Dir.File("japanese.ini"));
    EXPECT_EQ(merged.ReadString("ActionName", "EditCopy", ""), "コピー");
    EXPECT_EQ(merged.ReadString("ActionName", "EditPaste", ""), "Paste");
    EXPECT_EQ(merged.ReadString("Only", "EnglishOnly", ""), "From English");
    // The fallback adds only what is missing, so the file keeps its own ID and does not take over
    // the 0 from English.
    EXPECT_EQ(merged.ReadString("Lang", "ID", ""), "1");
    // The file is written anew from its sections and keys, so the translators' comment does not
    // survive the merge.
    EXPECT_EQ(test::ReadFileBytes(Dir.File("japanese.ini")).find(';'), std::string::npos);
}

TEST_F(LangTest, ReadOnlyLangFolderIsIgnoredQuietly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Write("english.ini", EnglishText);
    const std::string japanese = "[Lang]\nID=1\nCaption=日本語 (Japanese)\n";
    Write("japanese.ini", japanese);
    // Without write permission nothing can be created in the folder. The rights for others let the
    // child list and enter it when it runs as nobody. There the group is changed before the user,
    // because that right is lost with root. The inner block destroys the manager, and so attempts
    // the write, before std::exit, which does not destroy local objects. Exit codes 4 and 3 tell a
    // failed user change from a failed load, and "^$" demands an empty error output.
    fs::permissions(Dir.Path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    // The manager runs in a child that ends normally after writing back; root runs it as nobody, for
    // whom the folder is read-only too.
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::exit(4);
            {
                TLangManager m(Dir.Path());
                if (!m.LoadLanguage(LangJapanese) || m.GetText("ActionName", "EditPaste") != "Paste")
                    std::exit(3);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$")
        << "nothing is reported";
    // Entries can be deleted from a folder only with write permission on it, so this comes before
    // the temporary folder is cleaned up.
    fs::permissions(Dir.Path(), fs::perms::owner_all);
    EXPECT_EQ(test::ReadFileBytes(Dir.File("japanese.ini")), japanese);
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir.Path()), fs::directory_iterator()), 2);
}

// Sizes are held to 8 to 40: 4 becomes 8 and 60 becomes 40. A FontSize that is not a number gives
// 12. Without a FixedFontSize the fixed font comes out the same size as the normal one, as the
// first case shows. A missing MainMenuFontSize stays 0 and is not raised to 8.
TEST_F(LangTest, FontSizesAreClampedAndScaled) {
    struct Case {
        const char* Lang;
        int32_t FontSize, FixedFontSize, MenuSize;
    } cases[] = {
        {"FontSize=4\n", 8, 8, 0},
        {"FontSize=60\nFixedFontSize=9\nMainMenuFontSize=100\n", 40, 9, 40},
        {"FontSize=big\nFixedFontSize=x\nMainMenuFontSize=16\n", 12, 12, 16},
        {"FontSize=14\nFixedFontSize=2\n", 14, 8, 0},
    };
    for (const Case& c : cases) {
        // The lines of the case are appended to [Lang], so that section has to come last in the
        // text.
        Write("english.ini", std::string("[Lang]\nID=0\nCaption=English\nMainMenuFont=Menu Face\n") + c.Lang);
        TLangManager m(Dir.Path());
        m.PixelsPerInch = 96;
        m.LoadGlobalTexts();
        EXPECT_EQ(m.FontSize, c.FontSize) << c.Lang;
        EXPECT_EQ(m.FixedFontSize, c.FixedFontSize) << c.Lang;
        EXPECT_EQ(m.MainMenuFontSize, c.MenuSize) << c.Lang;
    }
    Write("english.ini", "[Lang]\nID=0\nCaption=English\nFontSize=12\nFixedFontSize=10\n");
    TLangManager m(Dir.Path());
    // Heights scale by PixelsPerInch over 96: 12 * 120 / 96 = 15 for the normal font and 10 * 120
    // / 96 = 12.5 for the fixed one.
    m.PixelsPerInch = 120;
    m.LoadGlobalTexts();
    EXPECT_EQ(m.GetFontHeight(), 15);
    EXPECT_EQ(m.GetFixedFontHeight(), 12); // 12.5 rounds to even
}

TEST_F(LangTest, FirstFileOfAnIdWinsInListingAndLoading) {
    Write("english.ini", EnglishText);
    Write("b_second.ini", "[Lang]\nID=1\nCaption=Second\n[ActionName]\nEditCopy=Two\n");
    Write("a_first.ini", "[Lang]\nID=1\nCaption=First\n[ActionName]\nEditCopy=One\n");
    Write("nocaption.ini", "[Lang]\nID=2\n");
    Write("noid.ini", "[Lang]\nCaption=Nobody\n");
    Write("readme.txt", "not a language");
    TLangManager m(Dir.Path());
    // The old entry shows that ListLanguages replaces the content of the list and does not append
    // to it.
    std::vector<TLangListItem> list{{"stale", 9}};
    m.ListLanguages(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Caption, "First");
    EXPECT_EQ(list[0].ID, 1);
    EXPECT_EQ(list[1].Caption, "English");
    EXPECT_EQ(list[1].ID, 0);
    // Loading has to pick the same file as the listing, or the user would get another language
    // than the caption promised.
    ASSERT_TRUE(m.LoadLanguage(1));
    EXPECT_EQ(m.GetText("ActionName", "EditCopy"), "One");
}

// The arguments are the command line, the saved setting with -1 for none, and whether the locale
// is Japanese. Switches are matched without regard to case and other arguments are skipped. A
// saved ID is returned as it is, even 5, which the tests have no language for.
TEST(LangChoice, LastSwitchWinsThenSettingThenLocale) {
    EXPECT_EQ(ChooseLanguage({"Vell", "/english", "/japanese"}, 0, false), LangJapanese);
    EXPECT_EQ(ChooseLanguage({"/japanese", "x.png", "/english"}, 1, true), LangEnglish);
    EXPECT_EQ(ChooseLanguage({"/Japanese", "/ENGLISH"}, -1, false), LangEnglish);
    EXPECT_EQ(ChooseLanguage({}, 5, true), 5);
    EXPECT_EQ(ChooseLanguage({}, -1, true), LangJapanese);
    EXPECT_EQ(ChooseLanguage({}, -1, false), LangEnglish);
}

TEST_F(LangTest, StartUpLoadsTheChosenLanguageOverEnglish) {
    Write("english.ini", EnglishText);
    Write("japanese.ini", "[Lang]\nID=1\nCaption=日本語 (Japanese)\n[ActionName]\nEditCopy=コピー\n");
    StartLanguageManager({"/english", "/japanese"}, Dir.Path());
    ASSERT_TRUE(LangManager);
    EXPECT_EQ(LangManager->GetLanguageID(), LangJapanese);
    EXPECT_EQ(LangManager->GetText("ActionName", "EditPaste"), "Paste");
    // A second start replaces the global manager, and the last switch decides again.
    StartLanguageManager({"/japanese", "/english"}, Dir.Path());
    EXPECT_EQ(LangManager->GetLanguageID(), LangEnglish);
    // The destructor may write into Dir, so the manager has to go while that folder still exists.
    LangManager.reset();
}

// Sections read when first asked for give the texts the whole file gives, whatever the file's shape,
// and the shipped English file agrees key for key.
TEST_F(LangTest, SectionsOnDemandGiveTheWholeFilesTexts) {
    const std::string folder = std::string(VELL_SOURCE_DIR) + "/data/lang/";
    const std::string shipped = test::ReadFileBytes(folder + "english.ini");
    // Gathers what a search for one section may trip over: a byte order mark, a key before any
    // section, section names that differ only in case, a repeated key, a commented key, an empty
    // and an escaped section name, and a last line without a break.
    const std::string odd = "\xEF\xBB\xBF; before any section\rStray=1\r"
                            "[Lang]\r\nID=0\r\nCaption=English\r\n"
                            "[script]\nA=lower\n[Script]\nA=upper\nB=b\n"
                            "[Dup]\nK=first\nk=second\n\n;K=comment\n"
                            "[]\nLost=1\n[\"Q\\x5Duoted\"]\nX=\\x41\n"
                            "[Last]\nEnd=no line break";
    // Line breaks of each kind next to headers, a header as the last line, an unclosed one.
    const std::string breaks = "[Lang]\rID=0\r\r[CR]\rK=cr\r\n[CRLF]\r\nK=crlf\n\r[LF]\nK=lf\n[Open\nK=open\n"
                               "[Tail]";
    // The order counts: odd has to stay last, because the two checks after the loop read the
    // english.ini it leaves behind.
    for (const std::string& text : {shipped, breaks, odd}) {
        Write("english.ini", text);
        TLangManager whole(Dir.Path());
        TLangManager onDemand(Dir.Path(), true);
        // This third reading only supplies the names to ask for; the texts compared come from the
        // two managers.
        const THashIniFile file(Dir.File("english.ini"), THashIniOptions{.RawValues = true});
        std::vector<std::string> sections;
        file.ReadSections(sections);
        // Names the file may not list are asked for as well: another case, a missing one, an empty
        // one, a key outside any section, an unclosed header and a header on the last line.
        sections.insert(sections.end(), {"SCRIPT", "Missing", "", "Stray", "Open", "Tail"});
        for (const std::string& section : sections) {
            std::vector<std::string> keys;
            file.ReadSection(section, keys);
            keys.insert(keys.end(), {"a", "Missing", "Lost", "Stray"});
            for (const std::string& key : keys)
                EXPECT_EQ(onDemand.GetText(section, key), whole.GetText(section, key)) << section << "/" << key;
        }
        // Asking for the file reads it whole.
        ASSERT_NE(onDemand.GetCurrentFile(), nullptr);
        EXPECT_EQ(onDemand.GetCurrentFile()->Count(), whole.GetCurrentFile()->Count());
    }
    // Repeats are settled in two ways. Within a section the later key wins, and "k" counts as "K",
    // so the text is "second". Of two sections whose names differ only in case the first wins, so
    // even asking for "Script" gives "lower".
    EXPECT_EQ(TLangManager(Dir.Path(), true).GetText("Dup", "K"), "second");
    EXPECT_EQ(TLangManager(Dir.Path(), true).GetText("Script", "A"), "lower");
}

// Another language over English on demand merges and writes back as the whole file does.
TEST_F(LangTest, OnDemandStartUpOfAnotherLanguageStillFillsItsFile) {
    Write("english.ini", EnglishText);
    Write("japanese.ini", "[Lang]\nID=1\nCaption=日本語 (Japanese)\n[ActionName]\nEditCopy=コピー\n");
    // The third argument asks for sections on demand. Merging needs every English text, so loading
    // another language must still bring them all in.
    StartLanguageManager({"/japanese"}, Dir.Path(), true);
    ASSERT_TRUE(LangManager);
    EXPECT_EQ(LangManager->GetLanguageID(), LangJapanese);
    EXPECT_EQ(LangManager->GetText("ActionName", "EditCopy"), "コピー");
    EXPECT_EQ(LangManager->GetText("ActionName", "EditPaste"), "Paste");
    EXPECT_EQ(HistoryCaptions[hcLayerMove], "Move Layer(Layer)");
    // Destroying the manager writes the merged file, which the next line reads.
    LangManager.reset();
    EXPECT_EQ(THashIniFile(Dir.File("japanese.ini")).ReadString("Only", "EnglishOnly", ""), "From English");
    // English read at the start stays the fallback when its file goes before the other language loads.
    Write("japanese.ini", "[Lang]\nID=1\nCaption=日本語 (Japanese)\n[ActionName]\nEditCopy=コピー\n");
    {
        TLangManager m(Dir.Path(), true);
        // The constructor has already read English here, so the removal must not cost the fallback
        // its texts.
        fs::remove(Dir.File("english.ini"));
        ASSERT_TRUE(m.LoadLanguage(LangJapanese));
        EXPECT_EQ(m.GetText("ActionName", "EditCopy"), "コピー");
        EXPECT_EQ(m.GetText("ActionName", "LayerMove"), "Move Layer");
    }
    // A folder whose files have no English is refused on demand too.
    Write("english.ini", "[Lang]\nID=3\n");
    // The file is called english.ini but carries ID 3: English is recognised by its ID and not by
    // the file name.
    EXPECT_EXIT(TLangManager(Dir.Path(), true), ::testing::ExitedWithCode(1), "Not found language resource");
}

TEST(LangDeathTest, MissingEnglishShowsTheFixedMessageThroughTheSeam) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir dir;
    test::WriteFileBytes(dir.File("japanese.ini"), "[Lang]\nID=1\nCaption=Japanese\n");
    // The handler is set inside the tested statement, so it exists only in the child process. The
    // parent keeps none, which the second check relies on. The handler prints the caption first,
    // then the text and the icon's number, and the pattern expects them in that order.
    EXPECT_EXIT(
        {
            MessageBoxHandler = [](const std::string& text, const std::string& caption, TMessageIcon icon,
                                   TMessageButtons) {
                std::fprintf(stderr, "seam[%s|%s|%d]", caption.c_str(), text.c_str(), int(icon));
                return int32_t(mrOk);
            };
            TLangManager m(dir.Path());
        },
        ::testing::ExitedWithCode(1),
        "seam\\[Error\\|Not found language resource\\. Please reinstall software\\.\\|2\\]");
    // Without a handler the message goes to standard error.
    EXPECT_EXIT(TLangManager(dir.Path()), ::testing::ExitedWithCode(1),
                "Error: Not found language resource\\. Please reinstall software\\.");
}

// The raster's own depth and format errors speak the interface language once its texts are loaded.
TEST_F(LangTest, BitmapDepthErrorsSpeakTheInterfaceLanguage) {
    // The shipped files are copied, so whatever a manager writes back lands in Dir and not in the
    // source tree.
    const std::string folder = std::string(VELL_SOURCE_DIR) + "/data/lang/";
    for (const char* name : {"english.ini", "japanese.ini"})
        test::WriteFileBytes(Dir.File(name), test::ReadFileBytes(folder + name));
    // A 2-bit bitmap, 1 x 1, four table entries.
    std::string bmp = std::string("BM") + std::string(12, '\0');
    // The 40-byte info header: its own size at 0, width at 4, height at 8, planes at 12 and bits
    // per pixel at 14. The fields are little-endian, so setting the low byte is enough for these
    // small values.
    std::string info(40, '\0');
    info[0] = 40;
    info[4] = 1;
    info[8] = 1;
    info[12] = 1;
    info[14] = 2;
    // Four table entries of 4 bytes make 16, and the single row is padded to 4 bytes.
    bmp += info + std::string(16 + 4, '\0');
    // The offset of the pixels, 14 + 40 + 16 = 70, belongs at byte 10 of the file header.
    bmp[10] = char(14 + 40 + 16);
    const struct {
        int32_t Language;
        const char* Depth;
        const char* Format;
        const char* Row;
    } cases[] = {{LangEnglish, "A depth of 2 bits per pixel is not supported",
                  "The pixel format is not supported", "Row 5 lies outside the image"},
                 {LangJapanese, "不正なビット数です (2)", "不正なピクセルフォーマットです",
                  "スキャンラインのインデックスが範囲を越えました (5)"}};
    // The raster code takes its messages from the global manager, so a local one would not do
    // here.
    LangManager = std::make_unique<TLangManager>(Dir.Path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Language);
        ASSERT_TRUE(LangManager->LoadLanguage(c.Language));
        LangManager->LoadGlobalTexts();
        TDIB dib;
        TReadOnlyMemoryStream stream(bmp.data(), int64_t(bmp.size()));
        // Both a load that succeeds and a wrong message count as failures; without ADD_FAILURE a
        // missing exception would pass unnoticed.
        try {
            dib.LoadFromStream(stream);
            ADD_FAILURE() << "a 2-bit bitmap loaded";
        } catch (const EInvalidGraphicOperation& e) {
            EXPECT_STREQ(e.what(), c.Depth);
        }
        try {
            dib.SetSize(2, 2, 16); // 8-8-8 masks at 16 bits
            ADD_FAILURE() << "8-8-8 at 16 bits";
        } catch (const EInvalidGraphicOperation& e) {
            EXPECT_STREQ(e.what(), c.Format);
        }
        try {
            // The same bitmap has to be usable after the refused call. It now has rows 0 and 1, so
            // 5 is out of range.
            dib.SetSize(2, 2, 8);
            dib.GetScanLine(5);
            ADD_FAILURE() << "row 5 of 2";
        } catch (const EInvalidGraphicOperation& e) {
            EXPECT_STREQ(e.what(), c.Row);
        }
    }
    LangManager.reset();
}

// The shipped language files: the same keys everywhere, and a name and a hint for every action.
TEST(LangFiles, ShippedFilesAgreeAndCoverEveryAction) {
    const std::string folder = std::string(VELL_SOURCE_DIR) + "/data/lang/";
    const THashIniFile english(folder + "english.ini");
    const THashIniFile japanese(folder + "japanese.ini");
    EXPECT_EQ(english.ReadInteger("Lang", "ID", -1), LangEnglish);
    EXPECT_EQ(japanese.ReadInteger("Lang", "ID", -1), LangJapanese);

    // Collects the keys of each section and reports a repeated one, which insert reveals by
    // returning false.
    const auto keysOf = [](const THashIniFile& file) {
        std::map<std::string, std::set<std::string>> keys;
        std::vector<std::string> sections;
        file.ReadSections(sections);
        for (const std::string& section : sections) {
            std::vector<std::string> names;
            file.ReadSection(section, names);
            std::set<std::string>& set = keys[section];
            for (const std::string& name : names)
                EXPECT_TRUE(set.insert(name).second) << section << "/" << name;
        }
        // Sections with the same name fall together in the map, so fewer entries than sections
        // means that one was repeated.
        EXPECT_EQ(keys.size(), sections.size()) << "a section repeated";
        return keys;
    };
    // The names are compared as spelled, so a difference in case alone also fails, although
    // lookups would accept it.
    EXPECT_EQ(keysOf(english), keysOf(japanese));

    for (const THashIniFile* file : {&english, &japanese}) {
        // With an empty default, a missing key and an empty text fail alike.
        for (int i = 0; i < ActionKeyCount; ++i) {
            EXPECT_NE(file->ReadString("ActionName", ActionKeys[i], ""), "") << ActionKeys[i];
            EXPECT_NE(file->ReadString("ActionHint", ActionKeys[i], ""), "") << ActionKeys[i];
        }
        for (int i = 0; i < ActionCategoryCount; ++i)
            EXPECT_NE(file->ReadString("ActionCategory", ActionCategoryKeys[i], ""), "")
                << ActionCategoryKeys[i];
    }

    // Loaded as the program loads them: Japanese over English adds nothing, so nothing is written.
    test::TempDir dir;
    for (const char* name : {"english.ini", "japanese.ini"})
        fs::copy_file(folder + name, dir.File(name));
    TLangManager m(dir.Path());
    std::vector<TLangListItem> list;
    m.ListLanguages(list);
    ASSERT_EQ(list.size(), 2u);
    ASSERT_TRUE(m.LoadLanguage(LangJapanese));
    m.LoadGlobalTexts();
    EXPECT_TRUE(m.IsCJK());
    // A clean file means that the fallback had nothing to add, so leaving the program will not
    // rewrite it.
    EXPECT_FALSE(m.GetCurrentFile()->GetDirty());
    // A caption that begins with a bracket would have a category but no action name.
    for (const std::string& caption : HistoryCaptions)
        EXPECT_NE(caption.find('('), 0u) << caption;
    EXPECT_EQ(m.GetActionCaption(135), "レイヤーの結合(レイヤー)");
}

// Every text the code asks for by a literal section and key is in both shipped files: a missing one
// would show the English fallback, or nothing, in one language.
TEST(LangFiles, EveryKeyTheCodeAsksForIsInBothFiles) {
    const std::string root = VELL_SOURCE_DIR;
    const THashIniFile english(root + "/data/lang/english.ini");
    const THashIniFile japanese(root + "/data/lang/japanese.ini");
    // The lookups that take a section and a key (the dialogs' and the menus' helpers included).
    const std::regex lookup(
        R"re(\b(LangString|LangOr|LangText|MenuText|DialogText|DialogPlain|DialogColon|DialogLabel|DialogAccel|)re"
        R"re(GetText|GetTextNoAccel|GetTextAccel|GetTextAccelForced|GetLabelText|GetTextColon|GetCategorizedText))re"
        R"re(\(\s*"([^"]+)"\s*,\s*"([^"]+)")re");
    // The pairs are kept as well as checked, because an expression that matched nothing would let
    // the whole scan pass; the last line of the test rules that out.
    std::set<std::pair<std::string, std::string>> asked;
    // Only the program's own folders are searched, so the made-up sections and keys of the tests
    // do not count as asked for.
    for (const char* folder :
         {"platform", "raster", "services", "document", "formats", "widgets", "editor", "browser"})
        for (const auto& entry : fs::recursive_directory_iterator(root + "/" + folder)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            const std::string text = test::ReadFileBytes(entry.path().string());
            // A default-constructed iterator marks the end. The matches point into text, which
            // therefore has to be a named string that outlives the loop. Only calls with both
            // names as literals are found; blanks and line breaks around them are allowed, so a
            // call split over two lines counts too.
            for (std::sregex_iterator it(text.begin(), text.end(), lookup), end; it != end; ++it) {
                const std::string section = (*it)[2], key = (*it)[3];
                asked.emplace(section, key);
                for (const THashIniFile* file : {&english, &japanese})
                    EXPECT_TRUE(file->ValueExists(section, key))
                        << "[" << section << "] " << key << " (" << entry.path().filename().string()
                        << ") in " << (file == &english ? "english.ini" : "japanese.ini");
            }
        }
    // The scan reads the lookups themselves: the image properties' palette picker asks for its title.
    EXPECT_TRUE(asked.count({"Common", "ColorPalette"}));
}

} // namespace
} // namespace vell
