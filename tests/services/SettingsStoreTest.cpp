#include "services/SettingsStore.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRect>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace vell {
namespace {

// Stores of an organisation of this suite's own, in whatever configuration folder the test program uses.
constexpr const char* StoreOrg = "VellStoreTest";

std::string StorePath(const char* app) {
    return TSettingsStore(app, StoreOrg).FileName();
}

// Qt's settings class keeps what it read of a file by name, so each look at a file through it goes
// through a copy of its own.
std::string CopyForQt(const std::string& path) {
    static int count = 0;
    const std::string copy = std::filesystem::path(path).parent_path().string() + "/qtcopy" +
                             std::to_string(count++) + ".conf";
    test::WriteFileBytes(copy, test::ReadFileBytes(path));
    return copy;
}

QString QText(const std::string& text) {
    return QString::fromStdString(text);
}

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        Folder = std::filesystem::path(StorePath("x")).parent_path().string();
        std::filesystem::remove_all(Folder);
        std::filesystem::create_directories(Folder);
    }
    void TearDown() override { std::filesystem::remove_all(Folder); }
    std::string Folder;
};

// Section, ident, value: what users keep in their settings, and the characters the file form treats
// specially.
struct TEntry {
    const char* Section;
    const char* Ident;
    std::string Value;
};

std::vector<TEntry> Entries() {
    return {{"Common", "Empty", ""},
            {"Common", "Spaces", "  both ends  "},
            {"Common", "Comma", "a, b,c"},
            {"Common", "Quotes", "say \"hi\" 'there'"},
            {"Common", "Backslash", "C:\\path\\x41\\"},
            {"Common", "Semicolon", "a;b ; c"},
            {"Common", "Equals", "k=v=w"},
            {"Common", "Hash", "#not a comment"},
            {"Common", "Bracket", "[Section]"},
            {"Common", "At", "@String(x)"},
            {"Common", "AtAt", "@@x"},
            {"Common", "Controls", std::string("\x01\x02\x1f\x7f end\a\b\f\v", 13)},
            {"Common", "Tabs", "\ta\tb\t"},
            {"Common", "Newlines", "one\ntwo\r\nthree\r"},
            {"Common", "Latin1", "caf\xc3\xa9 \xc3\xbf \xc2\xa0nbsp"},
            {"Common", "Cjk", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e, \xe3\x81\x93\xe3\x82\x93"},
            {"Common", "Emoji", "\xf0\x9f\x98\x80 smile"},
            {"Common", "HexAfterNul", std::string("\0" "1a", 3)},
            {"Common", "Long", std::string(5000, 'x') + "y"},
            {"", "TopLevel", "t"},
            {"General", "RealGeneral", "g"},
            {"Grid\\Grid0", "SubX0", "4"},
            {"Grid", "GridX0", "16"},
            {"Key With Spaces/and slash", "Ident %&=;", "v"},
            {"\xe6\x97\xa5\xe6\x9c\xac", "\xc3\xa9\xf0\x9f\x98\x80", "unicode names"},
            {"Common", "Digits", "0123"}};
}

std::string QtKey(const TEntry& entry) {
    std::string section = entry.Section;
    for (char& c : section)
        if (c == '\\') c = '/';
    return section.empty() ? entry.Ident : section + "/" + entry.Ident;
}

TEST_F(SettingsStoreTest, AFreshStoreIsTheFileQtWritesAndEachReadsTheOther) {
    {
        TSettingsStore store("Fresh", StoreOrg);
        for (const TEntry& e : Entries())
            store.WriteString(e.Section, e.Ident, e.Value);
        store.WriteBinary("Place", "Placement", {0, 1, 0xAB, 0xFF});
    }
    const std::string qtFile = Folder + "/qt.conf";
    {
        QSettings settings(QText(qtFile), QSettings::IniFormat);
        for (const TEntry& e : Entries())
            settings.setValue(QText(QtKey(e)), QText(e.Value));
        settings.setValue("Place/Placement", "0001ABFF");
    }
    const std::string ours = test::ReadFileBytes(StorePath("Fresh"));
    EXPECT_EQ(ours, test::ReadFileBytes(qtFile));

    QSettings readByQt(QText(CopyForQt(StorePath("Fresh"))), QSettings::IniFormat);
    test::WriteFileBytes(StorePath("FromQt"), test::ReadFileBytes(qtFile));
    const TSettingsStore readByUs("FromQt", StoreOrg);
    for (const TEntry& e : Entries()) {
        EXPECT_EQ(readByQt.value(QText(QtKey(e))).toString().toStdString(), e.Value) << e.Ident;
        EXPECT_EQ(readByUs.ReadString(e.Section, e.Ident, "missing"), e.Value) << e.Ident;
    }
    EXPECT_EQ(readByUs.ReadBinary("Place", "Placement"), (std::vector<uint8_t>{0, 1, 0xAB, 0xFF}));
}

// Values Qt's settings class may have written of any type, read as the store always read them.
TEST_F(SettingsStoreTest, ValuesOfEveryTypeQtWritesReadAsBefore) {
    const std::string qtFile = Folder + "/typed.conf";
    {
        QSettings settings(QText(qtFile), QSettings::IniFormat);
        settings.setValue("T/Int", 42);
        settings.setValue("T/Negative", -7);
        settings.setValue("T/Big", qlonglong(1) << 40);
        settings.setValue("T/Bool", true);
        settings.setValue("T/Double", 2.5);
        settings.setValue("T/Bytes", QByteArray("\x01\xff" "ab,", 5));
        settings.setValue("T/EmptyBytes", QByteArray());
        settings.setValue("T/List", QStringList{"a", "b c"});
        settings.setValue("T/Invalid", QVariant());
        settings.setValue("T/Rect", QRect(1, 2, 3, 4));
        settings.setValue("T/Char", QChar('z'));
        settings.setValue("T/Nul", QString::fromLatin1("a\0b", 3));
    }
    test::WriteFileBytes(StorePath("Typed"), test::ReadFileBytes(qtFile));
    const TSettingsStore store("Typed", StoreOrg);
    struct Case {
        const char* Ident;
        std::string Text;
        int32_t Integer;
        bool Exists;
    } cases[] = {{"Int", "42", 42, true},           {"Negative", "-7", -7, true},
                 {"Big", "1099511627776", -1, true}, {"Bool", "true", -1, true},
                 {"Double", "2.5", -1, true},       {"Bytes", std::string("\x01\xff" "ab,", 5), -1, true},
                 {"EmptyBytes", "", -1, true},      {"List", "a, b c", -1, true},
                 {"Invalid", "dflt", -1, true},     {"Rect", "", -1, true},
                 {"Char", "z", -1, true},           {"Nul", std::string("a\0b", 3), -1, true},
                 {"Missing", "dflt", -1, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(store.ReadString("T", c.Ident, "dflt"), c.Text) << c.Ident;
        EXPECT_EQ(store.ReadInteger("T", c.Ident, -1), c.Integer) << c.Ident;
        EXPECT_EQ(store.ValueExists("T", c.Ident), c.Exists) << c.Ident;
    }
    EXPECT_EQ(store.ReadBinary("T", "Bytes"), (std::vector<uint8_t>{1, 0xFF, 'a', 'b', ','}));
}

TEST_F(SettingsStoreTest, CopyCarriesOverStringsNumbersListsAndBytesOnly) {
    test::WriteFileBytes(StorePath("Source"),
                         "[T]\nText=hello\nInt=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n"
                         "Big=@Variant(\\0\\0\\0\\x4\\0\\0\\x1\\0\\0\\0\\0\\0)\nBool=@Variant(\\0\\0\\0\\x1\\x1)\n"
                         "List=a, b\nBytes=@ByteArray(\\x1\\x2)\nEmptyBytes=@ByteArray()\nInvalid=@Invalid()\n"
                         "Rect=@Rect(1 2 3 4)\nAtText=@@x\n");
    const TSettingsStore source("Source", StoreOrg);
    {
        TSettingsStore dest("Dest", StoreOrg);
        struct Case {
            const char* Ident;
            bool Copied;
        } cases[] = {{"Text", true},        {"Int", true},      {"Big", true},   {"Bool", false},
                     {"List", true},        {"Bytes", true},    {"EmptyBytes", false},
                     {"Invalid", false},    {"Rect", false},    {"AtText", true}, {"Missing", false}};
        for (const Case& c : cases) {
            EXPECT_EQ(dest.CopyValueFrom(source, std::string("T\\") + c.Ident, std::string("D\\") + c.Ident), c.Copied)
                << c.Ident;
            EXPECT_EQ(dest.ValueExists("D", c.Ident), c.Copied) << c.Ident;
        }
    }
    // What the copy wrote reads back alike through Qt's settings class.
    QSettings copied(QText(CopyForQt(StorePath("Dest"))), QSettings::IniFormat);
    EXPECT_EQ(copied.value("D/Text").toString(), "hello");
    EXPECT_EQ(copied.value("D/Int").toString(), "5");
    EXPECT_EQ(copied.value("D/Big").toString(), "1099511627776");
    EXPECT_EQ(copied.value("D/List").toString(), "a, b");
    EXPECT_EQ(copied.value("D/Bytes").toByteArray(), QByteArray("\x01\x02"));
    EXPECT_EQ(copied.value("D/AtText").toString(), "@x");
}

// Child names, removals of sections and of everything, seen before and after the store is written,
// the same as Qt's settings class gives them for the same file and the same changes.
TEST_F(SettingsStoreTest, ChildNamesAndRemovalsFollowQt) {
    const std::string start =
        "[General]\ntop=1\nb=2\n\n[A]\nx=1\nB\\y=2\nB\\C\\z=3\n\n[AB]\nz=4\n\n[A%20B]\nw=5\n\n[Z]\nq=6\n";
    struct Step {
        enum { Write, Erase, Delete } Kind;
        const char* Section;
        const char* Ident;
    };
    const std::vector<std::vector<Step>> scripts = {
        {{Step::Write, "A\\New", "n"}, {Step::Erase, "A\\B", ""}},
        {{Step::Erase, "A", ""}, {Step::Write, "A", "again"}},
        {{Step::Delete, "", "top"}, {Step::Delete, "A", "missing"}, {Step::Write, "", "c"}},
        {{Step::Erase, "", ""}},
        {{Step::Erase, "", ""}, {Step::Write, "Fresh", "f"}},
    };
    int round = 0;
    for (const auto& script : scripts) {
        const std::string app = "Children" + std::to_string(round++);
        test::WriteFileBytes(StorePath(app.c_str()), start);
        const std::string qtFile = CopyForQt(StorePath(app.c_str()));
        TSettingsStore store(app.c_str(), StoreOrg);
        QSettings settings(QText(qtFile), QSettings::IniFormat);
        for (const Step& step : script) {
            std::string section = step.Section;
            for (char& c : section)
                if (c == '\\') c = '/';
            const std::string key = section.empty() ? step.Ident : section + "/" + step.Ident;
            switch (step.Kind) {
            case Step::Write:
                store.WriteString(step.Section, step.Ident, "v");
                settings.setValue(QText(key), "v");
                break;
            case Step::Erase:
                store.EraseSection(step.Section);
                settings.remove(QText(section));
                break;
            case Step::Delete:
                store.DeleteValue(step.Section, step.Ident);
                settings.remove(QText(key));
                break;
            }
        }
        const auto check = [&](const char* when) {
            for (const char* path : {"", "A", "A\\B", "AB", "A B", "Z", "Missing"}) {
                std::string group = path;
                for (char& c : group)
                    if (c == '\\') c = '/';
                settings.beginGroup(QText(group));
                std::vector<std::string> keys, groups;
                for (const QString& name : settings.childKeys())
                    keys.push_back(name.toStdString());
                for (const QString& name : settings.childGroups())
                    groups.push_back(name.toStdString());
                settings.endGroup();
                EXPECT_EQ(store.ValueNames(path), keys) << when << " " << app << " " << path;
                EXPECT_EQ(store.SubkeyNames(path), groups) << when << " " << app << " " << path;
            }
        };
        check("pending");
        store.Flush();
        settings.sync();
        check("written");
        EXPECT_EQ(test::ReadFileBytes(StorePath(app.c_str())), test::ReadFileBytes(qtFile)) << app;
    }
}

// A store and another writer of the same file (a second store, or Qt's settings class as an editor of an
// earlier build has it) each write and remove values, one after the other: the file keeps both.
TEST_F(SettingsStoreTest, TwoWritersInTurnKeepEachOthersChanges) {
    for (const bool otherIsQt : {false, true}) {
        const std::string path = StorePath("Shared");
        test::WriteFileBytes(path, "[Keep]\nk=1\n\n[Mine]\ngone=1\n\n[Theirs]\ngone=1\nstays=1\n");
        TSettingsStore mine("Shared", StoreOrg);
        mine.WriteString("Mine", "Value", "mine, first");
        mine.EraseSection("Mine\\gone");
        {
            // The other writer opens the file after ours did and writes first.
            if (otherIsQt) {
                QSettings theirs(QText(path), QSettings::IniFormat);
                theirs.setValue("Theirs/Value", "theirs, written long enough to change the size");
                theirs.remove("Theirs/gone");
            } else {
                TSettingsStore theirs("Shared", StoreOrg);
                theirs.WriteString("Theirs", "Value", "theirs, written long enough to change the size");
                theirs.DeleteValue("Theirs", "gone");
            }
        }
        ASSERT_TRUE(mine.Flush());
        // Our store sees what the other wrote once it has written.
        EXPECT_EQ(mine.ReadString("Theirs", "Value", ""), "theirs, written long enough to change the size");
        const std::string expected = "[Keep]\nk=1\n\n[Mine]\nValue=\"mine, first\"\n\n[Theirs]\nValue=\"theirs, "
                                     "written long enough to change the size\"\nstays=1\n";
        EXPECT_EQ(test::ReadFileBytes(path), expected) << otherIsQt;

        // And the other way round: ours written first, the other writer after.
        {
            TSettingsStore again("Shared", StoreOrg);
            again.WriteString("Mine", "Second", "2");
        }
        if (otherIsQt) {
            QSettings theirs(QText(path), QSettings::IniFormat);
            theirs.setValue("Theirs/Second", "22");
        } else {
            TSettingsStore theirs("Shared", StoreOrg);
            theirs.WriteString("Theirs", "Second", "22");
        }
        const TSettingsStore after("Shared", StoreOrg);
        EXPECT_EQ(after.ReadString("Mine", "Second", ""), "2") << otherIsQt;
        EXPECT_EQ(after.ReadString("Theirs", "Second", ""), "22") << otherIsQt;
        EXPECT_EQ(after.ReadString("Mine", "Value", ""), "mine, first") << otherIsQt;
        std::filesystem::remove(path);
    }
}

// A value written only where the file has none: another writer's value, written after this store read the
// file, stays; where the file has none when this store writes, it is written. Until then it reads as the
// file's value, else as its own. A file the store leaves as it is is not written again.
TEST_F(SettingsStoreTest, WriteIfMissingKeepsWhatTheFileHoldsWhenTheStoreWrites) {
    const std::string path = StorePath("Missing");
    test::WriteFileBytes(path, "[S]\nheld=file\n");
    TSettingsStore mine("Missing", StoreOrg);
    mine.WriteIfMissing("S", "held", "mine");
    mine.WriteIfMissing("S", "theirs", "mine");
    mine.WriteIfMissing("S", "new", "mine");
    EXPECT_EQ(mine.ReadString("S", "held", ""), "file");
    EXPECT_EQ(mine.ReadString("S", "new", ""), "mine");
    EXPECT_EQ(mine.ValueNames("S"), (std::vector<std::string>{"held", "new", "theirs"}));
    {
        TSettingsStore theirs("Missing", StoreOrg);
        theirs.WriteString("S", "theirs", "theirs");
    }
    ASSERT_TRUE(mine.Flush());
    EXPECT_EQ(test::ReadFileBytes(path), "[S]\nheld=file\nnew=mine\ntheirs=theirs\n");

    // Every value already there: the file is not written (its time stays).
    const auto before = std::filesystem::last_write_time(path);
    TSettingsStore again("Missing", StoreOrg);
    again.WriteIfMissing("S", "held", "other");
    again.WriteString("S", "new", "mine");
    ASSERT_TRUE(again.Flush());
    EXPECT_EQ(std::filesystem::last_write_time(path), before);
    // A value this store removed is missing for it.
    again.DeleteValue("S", "held");
    again.WriteIfMissing("S", "held", "again");
    EXPECT_EQ(again.ReadString("S", "held", ""), "again");
    ASSERT_TRUE(again.Flush());
    EXPECT_EQ(TSettingsStore("Missing", StoreOrg).ReadString("S", "held", ""), "again");
}

// While Qt's lock file for the store is held (as an editor of an earlier build holds it while it writes),
// the store waits, then writes.
TEST_F(SettingsStoreTest, WritingWaitsForQtsLock) {
    const std::string path = StorePath("Locked");
    QLockFile held(QText(path + ".lock"));
    ASSERT_TRUE(held.lock());
    TSettingsStore store("Locked", StoreOrg);
    store.WriteString("S", "k", "v");
    bool flushed = false;
    std::thread writer([&] { flushed = store.Flush(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(path));
    held.unlock();
    writer.join();
    EXPECT_TRUE(flushed);
    EXPECT_EQ(test::ReadFileBytes(path), "[S]\nk=v\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
}

// Two programs write the same store at the same time, value by value, each value through a store written
// when it goes: an editor of an earlier build (Qt's settings class) beside a script run, and two script
// runs. Every value of both arrives.
TEST_F(SettingsStoreTest, TwoProgramsWritingAtOnceLoseNothing) {
    constexpr int Count = 40;
    for (const char* other : {"qt", "ours"}) {
        const std::string app = std::string("Race") + other;
        QProcess first, second;
        first.start(VELL_SETTINGS_HELPER, {"ours", StoreOrg, QString::fromStdString(app), "Script", QString::number(Count)});
        second.start(VELL_SETTINGS_HELPER, {other, StoreOrg, QString::fromStdString(app), "Editor", QString::number(Count)});
        ASSERT_TRUE(first.waitForFinished(60000));
        ASSERT_TRUE(second.waitForFinished(60000));
        ASSERT_EQ(first.exitCode(), 0);
        ASSERT_EQ(second.exitCode(), 0);
        const TSettingsStore store(app.c_str(), StoreOrg);
        for (const char* group : {"Script", "Editor"})
            for (int i = 0; i < Count; ++i)
                EXPECT_EQ(store.ReadInteger(group, "K" + std::to_string(i), -1), i) << other << " " << group << i;
        EXPECT_FALSE(std::filesystem::exists(store.FileName() + ".lock"));
    }
}

// Random sections, names and texts written by the store read back alike by Qt's settings class, and
// the other way round.
TEST_F(SettingsStoreTest, RandomValuesRoundTripBothWays) {
    const char* pieces[] = {"a", "Z", "0", " ", "\t", "\n", "\r", ",", ";", "=", "#", "[", "]", "\"", "\\",
                            "%", "@", "@@", "(", ")", "\x01", "\x7f", "\xc3\xa9", "\xc2\xa0", "\xe4\xb8\xad",
                            "\xf0\x9f\x98\x80", "General", "x41"};
    std::mt19937 random(61);
    const auto text = [&](int most, bool name) {
        std::string result;
        for (int n = static_cast<int>(random() % static_cast<unsigned>(most + 1)); n > 0; --n)
            result += pieces[random() % std::size(pieces)];
        // A name is never empty; a section or ident with a backslash or slash is a path, kept out here.
        if (name) {
            result.erase(std::remove_if(result.begin(), result.end(), [](char c) { return c == '\\' || c == '/'; }),
                         result.end());
            if (result.empty()) result = "n";
        }
        return result;
    };
    for (int round = 0; round < 60; ++round) {
        const std::string app = "Random" + std::to_string(round);
        std::vector<TEntry> entries;
        for (int i = 0; i < 8; ++i) {
            TEntry e{nullptr, nullptr, text(6, false)};
            entries.push_back(e);
        }
        std::vector<std::string> sections, idents;
        for (size_t i = 0; i < entries.size(); ++i) {
            sections.push_back(text(3, true));
            idents.push_back(text(3, true));
        }
        const auto key = [&](size_t i) { return sections[i] + "/" + idents[i]; };
        {
            TSettingsStore store(app.c_str(), StoreOrg);
            for (size_t i = 0; i < entries.size(); ++i)
                store.WriteString(sections[i], idents[i], entries[i].Value);
        }
        // The last value written under a key is the one kept.
        const auto expected = [&](size_t i) {
            for (size_t j = entries.size(); j-- > 0;)
                if (key(j) == key(i)) return entries[j].Value;
            return std::string();
        };
        const std::string qtFile = Folder + "/" + app + ".qt.conf";
        {
            QSettings settings(QText(qtFile), QSettings::IniFormat);
            for (size_t i = 0; i < entries.size(); ++i)
                settings.setValue(QText(key(i)), QText(entries[i].Value));
        }
        ASSERT_EQ(test::ReadFileBytes(StorePath(app.c_str())), test::ReadFileBytes(qtFile)) << round;
        QSettings readByQt(QText(CopyForQt(StorePath(app.c_str()))), QSettings::IniFormat);
        test::WriteFileBytes(StorePath((app + "q").c_str()), test::ReadFileBytes(qtFile));
        const TSettingsStore readByUs((app + "q").c_str(), StoreOrg);
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(readByQt.value(QText(key(i))).toString().toStdString(), expected(i)) << round << " " << key(i);
            EXPECT_EQ(readByUs.ReadString(sections[i], idents[i], "missing"), expected(i)) << round << " " << key(i);
        }
    }
}

// A file that cannot be read or written: nothing crashes, values written stay readable in memory, and
// nothing is replaced or left behind half-written.
TEST_F(SettingsStoreTest, AStoreThatCannotBeReadOrWrittenKeepsValuesInMemory) {
    // The store's file is a folder: it cannot be read, so it is never replaced.
    std::filesystem::create_directories(StorePath("Folder"));
    // The store's folder is a file: nothing can be made in it.
    const std::string blocked = Folder + "/Blocked";
    test::WriteFileBytes(blocked, "not a folder");
    for (const char* app : {"Folder", "Blocked/Inner"}) {
        {
            TSettingsStore store(app, StoreOrg);
            store.WriteString("S", "k", "kept");
            EXPECT_FALSE(store.Flush()) << app;
            EXPECT_EQ(store.ReadString("S", "k", ""), "kept") << app;
            EXPECT_EQ(store.ValueNames("S"), std::vector<std::string>{"k"}) << app;
        }
        EXPECT_EQ(TSettingsStore(app, StoreOrg).ReadString("S", "k", "none"), "none") << app;
    }
    EXPECT_EQ(test::ReadFileBytes(blocked), "not a folder");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(Folder))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Blocked", "Folder.conf"}));
}

// A store opened again reads the file as it is now, whoever changed it and however: replaced by another
// writer, edited in place by hand (same size, later), emptied, removed, or made again under the name.
TEST_F(SettingsStoreTest, AStoreOpenedAgainReadsTheFileAsItIsNow) {
    const std::string path = StorePath("Again");
    const auto replace = [&](const std::string& text) {
        test::WriteFileBytes(path + ".new", text);
        std::filesystem::rename(path + ".new", path);
    };
    const auto inPlace = [&](const std::string& text) {
        // A later time than the file's, as a hand edit is.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        FILE* file = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    };
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"replaced", [&] { replace("[S]\nk=2\n"); }},
        {"edited in place", [&] { inPlace("[S]\nk=3\n"); }},
        {"written by our store", [&] { TSettingsStore("Again", StoreOrg).WriteString("S", "k", "4"); }},
        {"emptied", [&] { test::WriteFileBytes(path, ""); }},
        {"removed", [&] { std::filesystem::remove(path); }},
        {"made again", [&] { test::WriteFileBytes(path, "[S]\nk=7\n"); }},
    };
    const char* expected[] = {"2", "3", "4", "none", "none", "7"};
    test::WriteFileBytes(path, "[S]\nk=1\n");
    EXPECT_EQ(TSettingsStore("Again", StoreOrg).ReadString("S", "k", "none"), "1");
    for (size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE(changes[i].first);
        changes[i].second();
        EXPECT_EQ(TSettingsStore("Again", StoreOrg).ReadString("S", "k", "none"), expected[i]);
        EXPECT_EQ(TSettingsStore("Again", StoreOrg).ReadString("S", "k", "none"), expected[i]);
    }
}

// A store file kept elsewhere through a symbolic link (a folder of dotfiles) stays a link, and a file the
// user made private stays private, as with Qt's settings class; a new file gets the usual permissions.
TEST_F(SettingsStoreTest, ReplacingTheFileKeepsItsLinkAndPermissions) {
    const std::string target = Folder + "/dotfiles/Linked.conf";
    std::filesystem::create_directories(Folder + "/dotfiles");
    test::WriteFileBytes(target, "[S]\nold=1\n");
    std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::create_symlink("dotfiles/Linked.conf", StorePath("Linked"));
    TSettingsStore("Linked", StoreOrg).WriteString("S", "new", "2");
    EXPECT_TRUE(std::filesystem::is_symlink(StorePath("Linked")));
    EXPECT_EQ(test::ReadFileBytes(target), "[S]\nnew=2\nold=1\n");
    EXPECT_EQ(std::filesystem::status(target).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const mode_t mask = ::umask(022);
    ::umask(mask);
    TSettingsStore("New", StoreOrg).WriteString("S", "k", "v");
    struct stat st {};
    ASSERT_EQ(::stat(StorePath("New").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

// Hand-edited and broken files: after the same change the store writes the bytes Qt's settings class
// writes, so neither program rewrites what the other wrote.
TEST_F(SettingsStoreTest, AnEditedFileIsRewrittenAsQtRewritesIt) {
    const char* files[] = {
        "; my settings\r\n[Common]\r\nUndoMax = 300 ; more undo\r\nName=\"a, b\"\r\nList=x, y\r\n",
        "\xEF\xBB\xBFtop=1\n[general]\ng=1\n[%General]\nh=2\n[Common]\nk=1\nk=2\n[Common]\nj=3\n",
        ("[Typed]\nint=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\nbytes=@ByteArray(a\\0b)\ninv=@Invalid()\n"
         "at=@@x\nrect=@Rect(1 2 3 4)\nmixed=a, @Invalid()\nstr=@String(\\0x)\n"),
        "[broken\nk=1\nno equals here\n=empty key\n[Common]\nv=\"unterminated\nw=1\n",
        "[Common]\nesc=\\x41\\101\\t\\q\\\nnext\ncjk=\xe6\x97\xa5\xe6\x9c\xac\nbad=\xff\xfe\n",
    };
    int round = 0;
    for (const char* file : files) {
        const std::string app = "Edited" + std::to_string(round++);
        test::WriteFileBytes(StorePath(app.c_str()), file);
        const std::string qtFile = CopyForQt(StorePath(app.c_str()));
        {
            TSettingsStore store(app.c_str(), StoreOrg);
            store.WriteString("Common", "Added", "new");
        }
        {
            QSettings settings(QText(qtFile), QSettings::IniFormat);
            settings.setValue("Common/Added", "new");
        }
        EXPECT_EQ(test::ReadFileBytes(StorePath(app.c_str())), test::ReadFileBytes(qtFile)) << file;
    }
}

} // namespace
} // namespace vell
