/*
 * Fixes the exact behaviour of the ini reader and writer, both in memory and on disk. Text is
 * parsed into ordered sections of ordered keys, looked up without regard to case, and written back
 * with CR LF line ends but without comments and blank lines. A write marks the object dirty;
 * UpdateFile or the destructor then saves it, with failures raised by the first and reported in a
 * message by the second. Options switch to exact section names or raw values, and a file can also
 * be opened for one section only.
 */
#include "services/HashIni.h"

#include "TestSupport.h"
#include "platform/Exceptions.h"
#include "services/MessageSeam.h"

#include <gtest/gtest.h>
#include <memory>

#include <sys/stat.h>

using namespace vell;

namespace {

// Mixes CR LF, lone LF and lone CR line ends, each of which must end a line. The key before the
// first header, the line without an equals sign and the key below the empty header belong nowhere
// and are dropped.
const char* const Sample = "orphan=1\r\n"
                           "[Lang]\r\n"
                           "ID=1\r\n"
                           "; comment=ignored\r\n"
                           "\r\n"
                           "no equals sign\r\n"
                           " Key = Value \r\n"
                           "Dup=first\r\n"
                           "dup=second\r\n"
                           "=empty name\r\n"
                           "[Other] \n"
                           "A=1\n"
                           "[]\n"
                           "Lost=1\n"
                           "[lang]\r"
                           "ID=2\r";

// Callers pass temporary strings, and the stream ends with this function, so the returned object
// must hold its own copy of all it has read.
std::unique_ptr<THashIniFile> Parse(const std::string& text) {
    auto ini = std::make_unique<THashIniFile>();
    TReadOnlyMemoryStream stream(text.data(), static_cast<int64_t>(text.size()));
    ini->LoadFromStream(stream);
    return ini;
}

TEST(HashIni, ParsingQuirks) {
    auto ini = Parse(Sample);
    std::vector<std::string> sections;
    ini->ReadSections(sections);
    // The header with a blank after its bracket keeps the bracket; the empty name is dropped; the
    // repeated section is kept.
    EXPECT_EQ(sections, (std::vector<std::string>{"Lang", "Other]", "lang"}));
    EXPECT_EQ(ini->ReadString("LANG", "id", ""), "1") << "the first of two same-named sections wins";
    EXPECT_EQ(ini->ReadString("Lang", " Key ", ""), " Value ") << "nothing is trimmed";
    EXPECT_FALSE(ini->ValueExists("Lang", "Key"));
    EXPECT_EQ(ini->ReadString("Lang", "DUP", ""), "second") << "the later duplicate wins";
    EXPECT_EQ(ini->ReadString("Lang", "", "-"), "empty name");
    EXPECT_EQ(ini->ReadString("Lang", "; comment", "-"), "-");
    EXPECT_EQ(ini->ReadString("Lang", "orphan", "-"), "-");
    EXPECT_EQ(ini->ReadString("Missing", "ID", "def"), "def");
    // Loading fills the object without marking it dirty; otherwise merely reading a file would
    // cause it to be rewritten.
    EXPECT_FALSE(ini->GetDirty());

    std::vector<std::string> keys;
    ini->ReadSection("lang", keys);
    EXPECT_EQ(keys, (std::vector<std::string>{"ID", " Key ", "Dup", "dup", ""}));

    // Saving keeps both duplicates in order and no comments or blank lines.
    TMemoryStream out;
    // The odd section name gets its brackets back as "[Other]]", so it reads the same next time.
    // The second [lang] stays a section of its own even though lookups by name do not reach it.
    ini->SaveToStream(out);
    const std::string text(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.GetSize()));
    EXPECT_EQ(text, "[Lang]\r\nID=1\r\n Key = Value \r\nDup=first\r\ndup=second\r\n=empty name\r\n"
                    "[Other]]\r\nA=1\r\n[lang]\r\nID=2\r\n");
}

TEST(HashIni, TypedReads) {
    auto ini = Parse("[S]\nOne=1\nZero=0\nEmpty=\nNo=no\nFalse=false\nNum=42\nHex=$10\nBad=4x\n");
    struct Case {
        const char* key;
        // Only "0" and an empty value are false; the words no and false read as true. An empty
        // value also differs from a missing key, which gives the default.
        bool expected;
    } bools[] = {{"One", true}, {"Zero", false}, {"Empty", false}, {"No", true}, {"False", true}};
    // The default passed is the opposite of the expected result, so falling back to it would fail
    // the check.
    for (const Case& c : bools)
        EXPECT_EQ(ini->ReadBool("S", c.key, !c.expected), c.expected) << c.key;
    EXPECT_TRUE(ini->ReadBool("S", "Missing", true));
    EXPECT_EQ(ini->ReadInteger("S", "Num", 0), 42);
    EXPECT_EQ(ini->ReadInteger("S", "Hex", 0), 16);
    // Text that is not wholly a number gives the default, not the leading 4.
    EXPECT_EQ(ini->ReadInteger("S", "Bad", 7), 7);
    EXPECT_EQ(ini->ReadInteger("T", "Num", 7), 7);
}

TEST(HashIni, WritesAndStrictMode) {
    THashIniFile ini;
    ini.WriteString("Layer", "Name", "a=b");
    ini.WriteInteger("layer", "Alpha", -5);
    ini.WriteBool("Layer", "AlphaOn", true);
    // Neither the section nor the key matches the first write in case, yet the value replaces the
    // old one instead of adding an entry.
    ini.WriteString("LAYER", "name", "c");
    EXPECT_TRUE(ini.GetDirty());
    EXPECT_EQ(ini.Count(), 1);
    EXPECT_EQ(ini.ReadString("Layer", "Name", ""), "c");
    EXPECT_EQ(ini.ReadInteger("Layer", "Alpha", 0), -5);

    ini.SetStrict(true);
    EXPECT_EQ(ini.ReadString("Layer", "Name", ""), "c");
    // In strict mode a missing key or section raises an error, and the default passed along is not
    // used.
    EXPECT_THROW(ini.ReadString("Layer", "Missing", ""), EReadError);
    EXPECT_THROW(ini.ReadString("Missing", "Name", ""), EReadError);
}

TEST(HashIni, HashBucketsAndSetIndexRenumbering) {
    EXPECT_EQ(HashName("ID"), 242);
    EXPECT_EQ(HashName("id"), HashName("Id"));

    // A section can stand alone, with no file object as its owner.
    THashIniSec sec(nullptr, "S");
    const char* names[] = {"a", "b", "c", "d", "e"};
    for (const char* n : names)
        sec.WriteString(n, n);
    // Checks the order, the stored index of each item and the lookup by name together, since a
    // move has to keep all three in step.
    auto expectIndexes = [&](const char* order) {
        for (int i = 0; i < sec.Count(); ++i) {
            const std::string name = sec.GetItem(i).GetName();
            EXPECT_EQ(name, std::string(1, order[i]));
            EXPECT_EQ(sec.GetItem(i).GetIndex(), i);
            EXPECT_EQ(sec.IndexOf(name), i) << name;
        }
    };
    // Taking "a" out of abcde and putting it back at index 3 gives bcdae. Moving the last item,
    // "e", to index 1 then gives becda, so items shift in both directions.
    sec.GetItem(0).SetIndex(3);
    expectIndexes("bcdae");
    sec.GetItem(4).SetIndex(1);
    expectIndexes("becda");
    // With five items the highest valid index is 4. The failed move must leave the order alone, as
    // the check after the deletion relies on it.
    EXPECT_THROW(sec.GetItem(0).SetIndex(5), EListError);

    sec.Delete(1);
    expectIndexes("bcda");
    // Renaming must also move the item to where lookups will search for the new name: "z" is found
    // at 0 and "b" no longer exists.
    sec.GetItem(0).SetName("Z");
    EXPECT_EQ(sec.IndexOf("z"), 0);
    EXPECT_EQ(sec.IndexOf("b"), -1);
}

TEST(HashIni, FileWriteBack) {
    test::TempDir dir;
    const std::string path = dir.File("fonts.ini");
    test::WriteFileBytes(path, "; header comment\n[A]\nX=1\n\n[B]\nY=2\n");
    {
        THashIniFile ini(path);
        EXPECT_EQ(ini.ReadString("B", "Y", ""), "2");
        ini.WriteString("A", "Z", "3");
    } // written back when freed
    EXPECT_EQ(test::ReadFileBytes(path), "[A]\r\nX=1\r\nZ=3\r\n[B]\r\nY=2\r\n");

    {
        THashIniFile ini(path);
        // Clearing counts as a change, so the file is emptied rather than left with its old
        // sections.
        ini.Clear();
        ini.UpdateFile();
        EXPECT_FALSE(ini.GetDirty());
    }
    EXPECT_EQ(test::ReadFileBytes(path), "");

    // No name: never saved, nothing reported.
    std::vector<std::string> reported;
    // The handler is global and refers to the local vector, so it has to be removed before this
    // test returns.
    MessageBoxHandler = [&](const std::string& text, const std::string&, TMessageIcon, TMessageButtons) {
        reported.push_back(text);
        return int32_t(mrOk);
    };
    {
        THashIniFile memoryOnly;
        memoryOnly.WriteString("A", "B", "C");
    }
    EXPECT_TRUE(reported.empty());
    // An unwritable target: UpdateFile raises and stays dirty; the destructor does not raise but tells
    // the user the data was not saved.
    const std::string unwritable = dir.File("no/such/folder/x.ini");
    auto ini = std::make_unique<THashIniFile>(unwritable);
    // The pending write is what makes both saves below happen: the explicit one, and the one in
    // the destructor, which runs because the object is still dirty.
    ini->WriteString("A", "B", "C");
    EXPECT_THROW(ini->UpdateFile(), EStreamError);
    EXPECT_TRUE(ini->GetDirty());
    EXPECT_NO_THROW(ini.reset());
    // Comes before the ASSERT, which returns from the test when it fails and would leave the
    // handler pointing at a dead vector.
    MessageBoxHandler = nullptr;
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0].find("x.ini"), std::string::npos) << reported[0];
}

// Names and values that one line cannot hold as they stand go out quoted and come back whole; all
// other text is written byte for byte as before.
TEST(HashIni, QuotedNamesAndValuesRoundTrip) {
    // A value is quoted when it holds a control character other than a tab, or when it would
    // itself be read as the quoted form. Inside the quotes a byte is written as \x and two hex
    // digits, so LF becomes \x0A, while quotes and backslashes get a backslash. A key is also
    // quoted when it holds an equals sign or starts like a comment or header: a=b would otherwise
    // be read back as key a with value "b=1".
    struct Case {
        const char* what;
        std::string section, key, value;
        const char* line; // the key line as written, nullptr when not checked
    } cases[] = {
        {"plain text is unchanged", "Preset 1", "Name", "C:\\new \"x\" =;", "Name=C:\\new \"x\" =;"},
        {"quotes without escapes are plain", "S", "Font", "\"Arial\"", "Font=\"Arial\""},
        {"a tab stays", "S", "T", "a\tb", "T=a\tb"},
        {"a lone LF", "S", "Memo", "one\ntwo", "Memo=\"one\\x0Atwo\""},
        {"a lone CR", "S", "Memo", "one\rtwo", "Memo=\"one\\x0Dtwo\""},
        {"CR LF, a quote and a backslash", "S", "Memo", "a\r\n\"b\\", "Memo=\"a\\x0D\\x0A\\\"b\\\\\""},
        {"text that looks quoted", "S", "V", "\"a\\x41\"", "V=\"\\\"a\\\\x41\\\"\""},
        {"other control bytes", "S", "V", std::string("a\0b\x1B\x7F", 5), nullptr},
        {"a line break in a section name", "Red\nBlue", "K", "1", nullptr},
        {"a key with '='", "S", "a=b", "1", "\"a\\x3Db\"=1"},
        {"a key that reads as a comment", "S", ";k", "1", "\"\\x3Bk\"=1"},
        {"a key that reads as a header", "S", "[k]", "1", "\"\\x5Bk]\"=1"},
        {"a line break in a key", "S", "k\nx", "1", "\"k\\x0Ax\"=1"},
    };
    for (const Case& c : cases) {
        THashIniFile ini;
        ini.WriteString(c.section, c.key, c.value);
        // A second key follows to show that a badly written line does not swallow or split what
        // comes after it.
        ini.WriteString(c.section, "After", "z");
        TMemoryStream out;
        ini.SaveToStream(out);
        const std::string text(reinterpret_cast<const char*>(out.Memory()),
                               static_cast<size_t>(out.GetSize()));
        if (c.line != nullptr) {
            // The line ends on both sides make this match a whole line, so extra characters around
            // the expected text would fail.
            EXPECT_NE(text.find(std::string("\r\n") + c.line + "\r\n"), std::string::npos) << c.what << "\n"
                                                                                           << text;
        }
        auto back = Parse(text);
        // A line break let through in the section name would change the number of sections.
        EXPECT_EQ(back->Count(), 1) << c.what;
        EXPECT_EQ(back->ReadString(c.section, c.key, "<missing>"), c.value) << c.what;
        EXPECT_EQ(back->ReadString(c.section, "After", ""), "z") << c.what;
    }
}

TEST(HashIni, OlderFilesReadAsTheyStand) {
    // Nothing here is the quoted form: no escape, an escape that is not ours, a stray quote.
    auto ini = Parse("[S]\nA=\"Fancy\"\nB=\"C:\\new\"\nC=\"a\"b\\x41\"\nD=\"\\x4\"\nE=\"\nF=\"x\\x41\"\n");
    EXPECT_EQ(ini->ReadString("S", "A", ""), "\"Fancy\"");
    EXPECT_EQ(ini->ReadString("S", "B", ""), "\"C:\\new\"");
    EXPECT_EQ(ini->ReadString("S", "C", ""), "\"a\"b\\x41\"");
    EXPECT_EQ(ini->ReadString("S", "D", ""), "\"\\x4\"");
    EXPECT_EQ(ini->ReadString("S", "E", ""), "\"");
    // The value is quoted throughout and has one valid escape, so it is decoded: hex 41 is the
    // letter A, which gives xA.
    EXPECT_EQ(ini->ReadString("S", "F", ""), "xA");

    // Files with escapes of their own read every value raw.
    auto raw = std::make_unique<THashIniFile>(std::string(), THashIniOptions{.RawValues = true});
    const std::string text = "[S]\nF=\"x\\x41\"\n";
    TReadOnlyMemoryStream stream(text.data(), static_cast<int64_t>(text.size()));
    raw->LoadFromStream(stream);
    EXPECT_EQ(raw->ReadString("S", "F", ""), "\"x\\x41\"");
    // Raw mode affects reading, not the protection on writing: the new value is escaped, while F
    // goes out untouched instead of being quoted a second time.
    raw->WriteString("S", "G", "a\nb");
    TMemoryStream out;
    raw->SaveToStream(out);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.GetSize())),
              "[S]\r\nF=\"x\\x41\"\r\nG=\"a\\x0Ab\"\r\n")
        << "raw values go back as they were read; a line break still cannot split the file";
}

// Preset names are the user's: with exact names "Red" and "red" are two presets that survive a save.
TEST(HashIni, ExactSectionNames) {
    test::TempDir dir;
    const std::string path = dir.File("ColorSet.ini");
    {
        THashIniFile merged;
        merged.WriteInteger("Red", "Gamma", 1);
        merged.WriteInteger("red", "Gamma", 2);
        EXPECT_EQ(merged.Count(), 1) << "names that differ in case are one section by default";
        EXPECT_EQ(merged.ReadInteger("RED", "Gamma", 0), 2);
    }
    {
        THashIniFile ini(path, THashIniOptions{.ExactSectionNames = true});
        ini.WriteInteger("Red", "Gamma", 1);
        ini.WriteInteger("red", "Gamma", 2);
        EXPECT_EQ(ini.Count(), 2);
        // With exact names RED matches neither section, so the default comes back instead of the
        // first near match.
        EXPECT_EQ(ini.ReadInteger("RED", "Gamma", 0), 0);
        // The file must be complete before it is opened again below.
        ini.UpdateFile();
    }
    THashIniFile ini(path, THashIniOptions{.ExactSectionNames = true});
    std::vector<std::string> sections;
    ini.ReadSections(sections);
    EXPECT_EQ(sections, (std::vector<std::string>{"Red", "red"}));
    EXPECT_EQ(ini.ReadInteger("Red", "Gamma", 0), 1);
    EXPECT_EQ(ini.ReadInteger("red", "Gamma", 0), 2);
    EXPECT_EQ(ini.ReadInteger("Red", "GAMMA", 0), 1) << "keys still ignore case";
    // Opening for one section follows the same rule. If case were ignored here, Red would match
    // first and give 1.
    EXPECT_EQ(
        THashIniFile(path, "red", THashIniOptions{.ExactSectionNames = true}).ReadInteger("red", "Gamma", 0),
        2);
}

TEST(HashIni, OnlySectionAndByteOrderMark) {
    test::TempDir dir;
    const std::string path = dir.File("english.ini");
    test::WriteFileBytes(
        path, "\xEF\xBB\xBF[Lang]\r\nID=0\r\nCaption=English\r\n[Main]\r\nA=1\r\n[Lang]\r\nID=9\r\n");
    // The byte order mark must be skipped, or the first line would not start with a bracket and
    // its keys would have no section. The repeated [Lang] counts separately, hence 3, and the
    // first one supplies ID 0.
    THashIniFile full(path);
    EXPECT_EQ(full.Count(), 3);
    EXPECT_EQ(full.ReadInteger("Lang", "ID", -1), 0);

    // Only the first matching section is loaded: Main is missing, and the later [Lang] does not
    // raise the count to 2.
    THashIniFile header(path, "lang");
    EXPECT_EQ(header.Count(), 1);
    EXPECT_EQ(header.ReadString("Lang", "Caption", ""), "English");
    EXPECT_EQ(header.ReadString("Main", "A", "-"), "-");
    // The change makes the object dirty; saving it would wipe out Main and the second [Lang], so
    // UpdateFile raises an error instead.
    header.WriteString("Lang", "ID", "5");
    EXPECT_THROW(header.UpdateFile(), EWriteError) << "a partly read file is never written back";
}

// A FIFO or a device where the file should be reads as empty at once instead of waiting for a writer.
TEST(HashIni, WhatIsNoRegularFileReadsAsEmpty) {
    test::TempDir dir;
    const std::string pipe = dir.File("pipe.ini");
    // Has to succeed, or the loop would test a missing path instead of a FIFO.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, and /dev/zero never reaches an end,
    // so a plain read would hang on either one. Both the full and the single-section constructor
    // are tried.
    for (const std::string& path : {pipe, std::string("/dev/zero")}) {
        EXPECT_EQ(THashIniFile(path).Count(), 0) << path;
        EXPECT_EQ(THashIniFile(path, "Lang").Count(), 0) << path;
    }
}

} // namespace
