#include "services/Settings.h"
#include "services/SettingsStore.h"
#include "services/ShellHooks.h"
#include "platform/PathBytes.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace vell {
namespace {

// The test program's own settings folder (QSettings fixes its folders on first use); each test starts
// from an empty one.
std::string ConfigHome() { return test::ProcessScratch() + "/config"; }

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(ConfigHome() + "/QUARROW");
        AppSettings = TAppSettings{};
        ShellHooks = TShellHooks{};
    }
    void TearDown() override { ShellHooks = TShellHooks{}; }
    static std::string StoreFile(const char* app = "Vell") {
        return ConfigHome() + "/QUARROW/" + app + ".conf";
    }
};

TEST_F(SettingsTest, FirstRunGivesDefaultsAndSaveWritesEveryValueAsText) {
    LoadSettings();
    const TAppSettings& s = AppSettings;
    EXPECT_EQ(s.UndoMax, 200);
    EXPECT_EQ(s.GridCol1, 0xC0C0C0);
    EXPECT_EQ(s.ExpCsvMultiCheck, 0); // legacy fallback of a missing value
    EXPECT_EQ(s.DefFrameName, "%framenumber%");
    EXPECT_EQ(s.Font.Name, "System");
    EXPECT_EQ(s.Zoom, DefaultZoomList());
    ASSERT_EQ(s.Zoom.size(), 25u);
    EXPECT_EQ(s.Zoom.back(), 4000);
    EXPECT_EQ(s.Keys[50], 0x405A);
    EXPECT_EQ(s.Keys[110], 0x70);
    EXPECT_EQ(s.Keys[153], 0x4028);
    EXPECT_EQ(s.Keys[0], 0);
    EXPECT_EQ(s.PenSensitivity, 1.0);
    EXPECT_FALSE(SettingsKeyExists());

    SaveSettings();
    const std::string text = test::ReadFileBytes(StoreFile());
    for (const char* line : {"UndoMax=200", "Halftone=0", "SelRightDrag=1", "ExpVelLevel=70", "Key50=16474",
                             "Popup=0", "Zoom24=4000", "Boder=0", "Desensitize=0", "9slicingBordersZoom=1",
                             "AutoHidePosX7=0", "RGBmode=0", "Susie=1", "DockableHist=1", "LockableHist=0"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // Plain strings only: no typed QSettings values, and the legacy value is never written.
    EXPECT_EQ(text.find('@'), std::string::npos);
    EXPECT_EQ(text.find("ExpCsvCheck"), std::string::npos);
}

// Two editors run at once and save in turn (at Preferences' OK and as they end): each writes back only what
// it changed since it read or last wrote the settings, over what the file holds then; a value the file lacks
// is written all the same. A list section (here the zoom steps) is one value.
TEST_F(SettingsTest, SaveWritesBackOnlyWhatThisRunChanged) {
    LoadSettings();
    SaveSettings();
    // The second editor starts: it reads the settings the first has written.
    LoadSettings();
    {
        // The first changes an option, the New defaults and the zoom steps, and saves.
        TSettingsStore first;
        first.WriteString("Common", "FrameNoDialog", "1");
        first.WriteString("Common", "DefWidth", "123");
        first.EraseSection("Zoom");
        first.WriteString("Zoom", "Zoom0", "100");
        first.WriteString("Zoom", "Zoom1", "200");
        // and removes a value, which the second still holds unchanged
        first.DeleteValue("Common", "UndoMax");
    }
    // The second changes its own height and saves twice (Preferences' OK, then the end).
    AppSettings.DefHeight = 77;
    SaveSettings();
    SaveSettings();
    TSettingsStore after;
    EXPECT_EQ(after.ReadString("Common", "FrameNoDialog", ""), "1");
    EXPECT_EQ(after.ReadString("Common", "DefWidth", ""), "123");
    EXPECT_EQ(after.ReadString("Common", "DefHeight", ""), "77");
    EXPECT_EQ(after.ValueNames("Zoom"), (std::vector<std::string>{"Zoom0", "Zoom1"}));
    EXPECT_EQ(after.ReadString("Common", "UndoMax", ""), "200") << "a value the file lacks is written";

    // What the second changes then is written over the first's.
    AppSettings.DefWidth = 500;
    AppSettings.Zoom = {100, 300};
    SaveSettings();
    TSettingsStore last;
    EXPECT_EQ(last.ReadString("Common", "DefWidth", ""), "500");
    EXPECT_EQ(last.ReadString("Zoom", "Zoom1", ""), "300");
    EXPECT_EQ(last.ReadString("Common", "FrameNoDialog", ""), "1");
}

TEST_F(SettingsTest, FirstRunWritesTheKeyAssignmentsOfEarlierReleases) {
    // The codes every release so far has started with (arrows, Ctrl with a letter, F1, Ctrl with an arrow);
    // every other slot is 0.
    const std::map<int, int32_t> earlier = {
        {4, 37},     {5, 39},     {6, 38},      {7, 40},      {50, 16474},  {51, 16473},
        {54, 16472}, {55, 16451}, {56, 16470},  {60, 16449},  {63, 16462},  {64, 16463},
        {66, 16467}, {110, 112},  {150, 16421}, {151, 16422}, {152, 16423}, {153, 16424}};
    LoadSettings();
    SaveSettings();
    const std::string text = test::ReadFileBytes(StoreFile());
    const size_t section = text.find("[Keys]\n");
    ASSERT_NE(section, std::string::npos);
    for (int slot = 0; slot < ActionKeyCount; ++slot) {
        const auto found = earlier.find(slot);
        const std::string line = "\nKey" + std::to_string(slot) + "=" +
                                 std::to_string(found == earlier.end() ? 0 : found->second) + "\n";
        EXPECT_NE(text.find(line, section), std::string::npos) << line;
    }
}

TEST_F(SettingsTest, TextsThatAreNotNumbersReadAsDefaults) {
    struct Case {
        const char* Ident;
        const char* Text;
    } cases[] = {{"UndoMax", "abc"}, {"UndoMax", ""},    {"DefWidth", "12px"},    {"SelRightDrag", "yes"},
                 {"Halftone", "2"},  {"LayerLoop", "0"}, {"Onion", "99999999999"}};
    for (const Case& c : cases)
        WriteSettingString("Common", c.Ident, c.Text);
    WriteSettingString("Keys", "Key50", "Ctrl+Z");
    LoadSettings();
    EXPECT_EQ(AppSettings.UndoMax, 200);
    EXPECT_EQ(AppSettings.DefWidth, 640);
    EXPECT_TRUE(AppSettings.SelRightDrag);
    EXPECT_TRUE(AppSettings.Halftone); // any number but 0 is true
    EXPECT_FALSE(AppSettings.LayerLoop);
    EXPECT_EQ(AppSettings.Onion, 64); // too large for 32 bits
    EXPECT_EQ(AppSettings.Keys[50], 0x405A);
    EXPECT_EQ(ReadSettingInteger("Common", "UndoMax", 7), 7);
    EXPECT_EQ(ReadSettingString("Common", "Missing", "dflt"), "dflt");
}

TEST_F(SettingsTest, AutoHideAndPaletteSizesAreHeldToTheirRangesOnReading) {
    struct Case {
        const char* Ident;
        int32_t Stored;
        int32_t TAppSettings::*Field;
        int32_t Expected;
    } cases[] = {{"AutoHideWidth", 0, &TAppSettings::AutoHideWidth, 16},
                 {"AutoHideWidth", 1000000, &TAppSettings::AutoHideWidth, 1024},
                 {"AutoHideWidth", 80, &TAppSettings::AutoHideWidth, 80},
                 {"AutoHideDelay", -5, &TAppSettings::AutoHideDelay, 0},
                 {"AutoHideDelay", 2000000000, &TAppSettings::AutoHideDelay, 10000},
                 {"PalSize", 0, &TAppSettings::PalSize, 4},
                 {"PalSize", 500, &TAppSettings::PalSize, 40},
                 {"PalSize", 12, &TAppSettings::PalSize, 12}};
    for (const Case& c : cases) {
        WriteSettingInteger("Common", c.Ident, c.Stored);
        LoadSettings();
        EXPECT_EQ(AppSettings.*c.Field, c.Expected) << c.Ident << " " << c.Stored;
    }
}

TEST_F(SettingsTest, SaveAndLoadRoundTripIncludingPlacement) {
    TAppSettings& s = AppSettings;
    s.UndoMax = 17;
    s.GridCol2 = -1;
    s.Halftone = true;
    s.SelRightDrag = false;
    s.ExpVelLevel = 255;
    s.ExpGifComment = "こんにちは, world; = [x]";
    s.BatchInp = "/home/u/in put";
    s.DefFrameName = "%frameindex_zero%";
    s.ExpCsvMultiCheck = 3;
    s.ExpCsvComboCheck = 4;
    s.Font = {"IPAGothic", -13, fsBold | fsStrikeOut, 2, true};
    s.Pitch = -2;
    s.LineSpace = 5;
    s.Align = 2;
    s.Keys[0] = 0x10002;
    s.Keys[226] = 0x8000 + 'Q';
    s.Popup = 0x10001;
    s.FillImage = "/a/one.png\r\n/b/two.png";
    s.FavFolder = "/x/\r\n/y/\r\n";
    s.Zoom = {25, 100, 800};
    s.PenSensitivity = 0.5;
    s.ColorReplacerExceptReleased = false;
    s.AutoHide[3] = true;
    s.AutoHideRects[3] = Rect(10, 20, 110, 220);
    s.AlphaInvert = true;
    s.NineSlicingBordersZoom = 4;
    s.Susie = false;
    s.RGBmode = 2;
    SaveSettings();

    std::vector<uint8_t> placement(44);
    for (size_t i = 0; i < placement.size(); ++i)
        placement[i] = static_cast<uint8_t>(i * 37 + 255);
    WriteSettingBinary("Place", "Placement", placement);

    const TAppSettings saved = s;
    AppSettings = TAppSettings{};
    AppSettings.AutoHideRects[3] = Rect(0, 0, 100, 200); // the shell sizes the slot before loading
    LoadSettings();
    const TAppSettings& l = AppSettings;
    EXPECT_EQ(l.UndoMax, 17);
    EXPECT_EQ(l.GridCol2, -1);
    EXPECT_TRUE(l.Halftone);
    EXPECT_FALSE(l.SelRightDrag);
    EXPECT_EQ(l.ExpVelLevel, 255);
    EXPECT_EQ(l.ExpGifComment, saved.ExpGifComment);
    EXPECT_EQ(l.BatchInp, saved.BatchInp);
    EXPECT_EQ(l.DefFrameName, saved.DefFrameName);
    EXPECT_EQ(l.ExpCsvMultiCheck, 3);
    EXPECT_EQ(l.ExpCsvComboCheck, 4);
    EXPECT_EQ(l.Font.Name, "IPAGothic");
    EXPECT_EQ(l.Font.Height, -13);
    EXPECT_EQ(l.Font.Style, fsBold | fsStrikeOut);
    EXPECT_EQ(l.Font.Border, 2);
    EXPECT_TRUE(l.Font.Antialias);
    EXPECT_EQ(l.Pitch, -2);
    EXPECT_EQ(l.LineSpace, 5);
    EXPECT_EQ(l.Align, 2);
    EXPECT_EQ(l.Keys, saved.Keys);
    EXPECT_EQ(l.Popup, 0x10001);
    EXPECT_EQ(l.FillImage, saved.FillImage);
    EXPECT_EQ(l.FavFolder, saved.FavFolder);
    EXPECT_EQ(l.Zoom, saved.Zoom);
    EXPECT_EQ(l.PenSensitivity, 0.5);
    EXPECT_EQ(l.ColorReplacerSensitivity, 1.0);
    EXPECT_FALSE(l.ColorReplacerExceptReleased);
    EXPECT_TRUE(l.AutoHide[3]);
    EXPECT_FALSE(l.AutoHide[2]);
    EXPECT_EQ(l.AutoHideRects[3], Rect(10, 20, 110, 220));
    EXPECT_TRUE(l.AlphaInvert);
    EXPECT_EQ(l.NineSlicingBordersZoom, 4);
    EXPECT_FALSE(l.Susie);
    EXPECT_EQ(l.RGBmode, 2);
    EXPECT_EQ(ReadSettingBinary("Place", "Placement"), placement);
}

// Every file and folder of the settings is bytes: each is written in the form of the editor's other
// stored paths (as text when it is UTF-8, else a file URL of its bytes), read back whole from that form
// or from raw bytes, and a value that still reads as the same path is not rewritten.
TEST_F(SettingsTest, FilesAndFoldersKeepTheirBytes) {
    struct TPathValue {
        const char* Section;
        const char* Ident;
        std::string TAppSettings::*Ref;
        const char* LineEnd; // the first line of a CR LF list: what the value holds after it
    };
    const TPathValue values[] = {
        {"Common", "BackupFolder", &TAppSettings::BackupFolder, nullptr},
        {"Common", "AutoSaveFolder", &TAppSettings::AutoSaveFolder, nullptr},
        {"Common", "BatchInp", &TAppSettings::BatchInp, nullptr},
        {"Common", "BatchOut", &TAppSettings::BatchOut, nullptr},
        {"Common", "DefPal4", &TAppSettings::DefPal4, nullptr},
        {"Common", "DefPal8", &TAppSettings::DefPal8, nullptr},
        {"FillImage", "File0", &TAppSettings::FillImage, ""},
        {"FavFolder", "Folder0", &TAppSettings::FavFolder, "\r\n"},
    };
    const std::string paths[] = {"/home/u/backup", "/home/u/d\xc3\xa9j\xc3\xa0", "/home/u/bad\xff\xfe",
                                 "/a/\xed\xa0\x80 %41", "/a/\xc0\xaf", "rel/\xf4\x90\x80\x80",
                                 "file:///not/a/url", ""};
    for (const std::string& path : paths) {
        int n = 0;
        for (const TPathValue& v : values)
            AppSettings.*v.Ref = path.empty() ? path : path + "/" + std::to_string(n++);
        SaveSettings();
        AppSettings = TAppSettings{};
        LoadSettings();
        n = 0;
        for (const TPathValue& v : values) {
            const std::string expected = path.empty() ? path : path + "/" + std::to_string(n++);
            if (v.LineEnd && path.empty()) { // a list keeps no empty line
                EXPECT_EQ(AppSettings.*v.Ref, "") << v.Ident;
                continue;
            }
            EXPECT_EQ(ReadSettingString(v.Section, v.Ident, "?"), StoredPathText(expected)) << v.Ident;
            EXPECT_EQ(AppSettings.*v.Ref, expected + (v.LineEnd ? v.LineEnd : "")) << v.Ident << " " << path;
        }
    }
    // Raw bytes as the settings class writes a byte array, and a URL with a host: read, and left as written.
    {
        std::ofstream file(StoreFile(), std::ios::binary);
        file << "[Common]\nAutoSaveFolder=@ByteArray(/x/a\\xff)\nBackupFolder=file://host/x/b%FE\n"
                "BatchInp=@ByteArray(/x/in\\xe9)\nBatchOut=file:///x/out%E9\n"
                "[FavFolder]\nFolder0=file:///x/fav%E9\n";
    }
    LoadSettings();
    EXPECT_EQ(AppSettings.AutoSaveFolder, "/x/a\xff");
    EXPECT_EQ(AppSettings.BackupFolder, "/x/b\xfe");
    EXPECT_EQ(AppSettings.BatchInp, "/x/in\xe9");
    EXPECT_EQ(AppSettings.BatchOut, "/x/out\xe9");
    EXPECT_EQ(AppSettings.FavFolder, "/x/fav\xe9\r\n");
    SaveSettings();
    std::ifstream in(StoreFile(), std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(written.find("AutoSaveFolder=@ByteArray(/x/a\\xff)\n"), std::string::npos) << written;
    EXPECT_NE(written.find("BackupFolder=file://host/x/b%FE\n"), std::string::npos) << written;
    EXPECT_NE(written.find("BatchInp=@ByteArray(/x/in\\xe9)\n"), std::string::npos) << written;
    EXPECT_NE(written.find("BatchOut=file:///x/out%E9\n"), std::string::npos) << written;
}

TEST_F(SettingsTest, ListSectionsStopAtTheirEnds) {
    // Zoom stops at the first value below 10; FillImage at the first missing value; FavFolder takes
    // the non-empty values of 0..9 and saves them renumbered.
    WriteSettingInteger("Zoom", "Zoom0", 50);
    WriteSettingInteger("Zoom", "Zoom1", 5);
    WriteSettingInteger("Zoom", "Zoom2", 300);
    WriteSettingString("FillImage", "File0", "/p/a.png");
    WriteSettingString("FillImage", "File2", "/p/c.png");
    WriteSettingString("FavFolder", "Folder3", "/fav/");
    LoadSettings();
    EXPECT_EQ(AppSettings.Zoom, std::vector<int32_t>{50});
    EXPECT_EQ(AppSettings.FillImage, "/p/a.png");
    EXPECT_EQ(AppSettings.FavFolder, "/fav/\r\n");

    // A list written again (changed) is numbered from 0 and ends where it ends.
    AppSettings.FillImage = "/p/a.png\r\n  \r\n/p/c.png";
    AppSettings.FavFolder = "/fav/\r\n/two/\r\n";
    AppSettings.Zoom = {50, 60};
    SaveSettings();
    EXPECT_EQ(ReadSettingString("FavFolder", "Folder0", ""), "/fav/");
    EXPECT_EQ(ReadSettingString("FavFolder", "Folder1", ""), "/two/");
    EXPECT_EQ(ReadSettingString("FavFolder", "Folder3", "gone"), "gone");
    EXPECT_EQ(ReadSettingString("FillImage", "File1", "none"), "none"); // a blank line ends the list
    EXPECT_EQ(ReadSettingString("Zoom", "Zoom1", "none"), "60");
    EXPECT_EQ(ReadSettingString("Zoom", "Zoom2", "none"), "none");

    WriteSettingInteger("Zoom", "Zoom0", 5);
    LoadSettings();
    EXPECT_EQ(AppSettings.Zoom, DefaultZoomList());
}

TEST_F(SettingsTest, LegacyCsvChoiceAndDesensitize) {
    WriteSettingInteger("Common", "ExpCsvCheck", 5);
    WriteSettingBool("Pen", "Desensitize", true);
    LoadSettings();
    EXPECT_EQ(AppSettings.ExpCsvMultiCheck, 5);
    EXPECT_EQ(AppSettings.ExpCsvComboCheck, 5);
    EXPECT_EQ(AppSettings.PenSensitivity, 0.5);
    SaveSettings();
    EXPECT_EQ(ReadSettingString("Common", "ExpCsvMultiCheck", ""), "5");
    EXPECT_EQ(ReadSettingString("Pen", "Desensitize", ""), "1");
}

TEST_F(SettingsTest, ShellHooksAreCalledWhenSet) {
    std::vector<std::string> calls;
    ShellHooks.LayoutLoupe = [&] { calls.push_back("loupe"); };
    ShellHooks.SetPageRGB = [&](int32_t page) { calls.push_back("page" + std::to_string(page)); };
    ShellHooks.UpdateCombineActionCaptions = [&] { calls.push_back("captions"); };
    ShellHooks.GetPageRGB = [] { return 1; };
    WriteSettingInteger("Common", "RGBmode", 2);
    LoadSettings();
    EXPECT_EQ(calls, (std::vector<std::string>{"loupe", "page2", "captions"}));
    SaveSettings();
    EXPECT_EQ(ReadSettingInteger("Common", "RGBmode", -1), 1);
}

// The store is the file that QSettings made from the organisation and application names uses, and what
// either writes the other reads.
TEST_F(SettingsTest, TheStoreIsTheFileQSettingsNamesForTheApplication) {
    for (const char* app : {SettingsApplication, FreeEditionApplication}) {
        QSettings named(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(SettingsOrganization),
                        QString::fromLatin1(app));
        {
            TSettingsStore store(app);
            EXPECT_EQ(store.FileName(), named.fileName().toStdString());
            EXPECT_EQ(store.FileName(), StoreFile(app));
            store.WriteString("Grid\\Grid0", "Name", "a, b=c");
        }
        named.sync();
        EXPECT_EQ(named.value(QStringLiteral("Grid/Grid0/Name")).toStringList().join(QStringLiteral(", ")),
                  QStringLiteral("a, b=c"));
        named.setValue(QStringLiteral("Common/Other"), QStringLiteral("x"));
        named.sync();
        EXPECT_EQ(TSettingsStore(app).ReadString("Common", "Other", ""), "x");
        EXPECT_NE(test::ReadFileBytes(StoreFile(app)).find("Other=x"), std::string::npos) << app;
    }
}

TEST_F(SettingsTest, MigrationCopiesTheFreeEditionOnce) {
    {
        TSettingsStore free(FreeEditionApplication);
        free.WriteString("Common", "UndoMax", "55");
        free.WriteString("Grid", "GridX0", "16");
        free.WriteString("Grid\\Grid0", "SubX0", "4");
        free.WriteBinary("Place", "Placement", {1, 2, 3});
    }
    MigrateFreeEditionSettings();
    EXPECT_TRUE(SettingsKeyExists());
    EXPECT_EQ(ReadSettingInteger("Common", "UndoMax", 0), 55);
    EXPECT_EQ(ReadSettingString("Grid\\Grid0", "SubX0", ""), "4");
    EXPECT_EQ(ReadSettingBinary("Place", "Placement"), (std::vector<uint8_t>{1, 2, 3}));

    // Our key exists now: later changes of the old key are never copied again.
    WriteSettingInteger("Common", "UndoMax", 70);
    TSettingsStore(FreeEditionApplication).WriteString("Common", "Fit", "1");
    MigrateFreeEditionSettings();
    EXPECT_EQ(ReadSettingInteger("Common", "UndoMax", 0), 70);
    EXPECT_FALSE(ReadSettingBool("Common", "Fit", false));
}

TEST_F(SettingsTest, MigrationLeavesAnExistingKeyAlone) {
    TSettingsStore(FreeEditionApplication).WriteString("Common", "UndoMax", "55");
    // An empty key exists all the same.
    std::filesystem::create_directories(ConfigHome() + "/QUARROW");
    test::WriteFileBytes(StoreFile(), "");
    MigrateFreeEditionSettings();
    EXPECT_EQ(ReadSettingInteger("Common", "UndoMax", 0), 0);

    // A copy never overwrites a value the destination has.
    WriteSettingString("Common", "Fit", "0");
    TSettingsStore(FreeEditionApplication).WriteString("Common", "Fit", "1");
    TSettingsStore dest;
    TSettingsStore source(FreeEditionApplication);
    CopyRegistryKeyMissing(dest, "", source, "");
    EXPECT_EQ(dest.ReadString("Common", "Fit", ""), "0");
    EXPECT_EQ(dest.ReadString("Common", "UndoMax", ""), "55");
}

TEST_F(SettingsTest, EmptyFreeEditionKeyStillCreatesOurs) {
    std::filesystem::create_directories(ConfigHome() + "/QUARROW");
    test::WriteFileBytes(StoreFile("VellFree"), "");
    MigrateFreeEditionSettings();
    EXPECT_TRUE(SettingsKeyExists());
}

} // namespace
} // namespace vell
