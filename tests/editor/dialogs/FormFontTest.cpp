// The text window: its escaped texts, the presets of fonts.ini and the history of committed texts.
#include "editor/dialogs/FormFont.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include <filesystem>
#include <fstream>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"
#include "platform/StrFormat.h"
#include "raster/DIBFont.h"
#include "services/HashIni.h"
#include "services/SettingsStore.h"

namespace vell {
namespace {

class FormFontTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartFreshEditor();
        Folder = test::FreshScratchFolder("fontpreset");
        // This is only a path. Nothing is written here, so the first window of a test has to open
        // without a preset file.
        File = Folder + "/fonts.ini";
    }
    void TearDown() override { LangManager.reset(); }

    // File is read at the moment of the call, so a test that wants another path has to change it
    // first. The window is neither shown nor run modally; the tests work on its child controls.
    std::unique_ptr<TFormFont> Open() {
        auto form = std::make_unique<TFormFont>();
        TTextParams params;
        params.PresetFile = File;
        form->SetParams(params);
        return form;
    }
    template <class T> static T* Child(QWidget& form, const char* name) { return form.findChild<T*>(name); }
    static void Type(TFormFont& form, const char* text) {
        Child<QPlainTextEdit>(form, "Memo")->setPlainText(QString::fromUtf8(text));
    }
    static std::string MemoText(TFormFont& form) {
        return Child<QPlainTextEdit>(form, "Memo")->toPlainText().toStdString();
    }
    // Add... with the preset dialog answered: name, include text, include colour.
    static void AddPreset(TFormFont& form, const char* name, bool text, bool color) {
        // The answer has to be queued before the click, because the click runs the preset dialog
        // and returns only once that is closed. The captured name pointer is used during the
        // click, so it is still valid.
        test::WhenModal<TFormFontPreset>([=](TFormFontPreset& preset) {
            preset.SetValues(name, text, color);
            preset.accept();
        });
        Child<QPushButton>(form, "actAdd")->click();
    }
    static void ChoosePreset(TFormFont& form, const char* name) {
        auto* combo = Child<QComboBox>(form, "ComboPreset");
        // The case-sensitive match matters: the presets "Title" and "title" are in the box at the
        // same time and must not be taken for each other.
        const int index = combo->findText(QString::fromUtf8(name), Qt::MatchExactly | Qt::MatchCaseSensitive);
        ASSERT_GE(index, 0) << name;
        combo->setCurrentIndex(index);
        // Setting the index from code does not send activated, which Qt keeps for a choice made by
        // the user, so the signal is sent by hand to make the window load the preset.
        emit combo->activated(index);
    }

    std::string Folder;
    std::string File;
};

TEST(PresetText, EveryLineBreakBecomesOneEscapeAndBackslashesSurvive) {
    // The third column is not always the first: CR LF and a lone CR both come back as LF. A CR LF
    // pair must give one escape, not two. In the path, the backslash before "new" has to be
    // doubled, or it would be read back as a line break.
    const struct {
        const char* text;
        const char* escaped;
        const char* back;
    } cases[] = {
        {"a\r\nb", "a\\nb", "a\nb"},
        {"a\nb", "a\\nb", "a\nb"},
        {"a\rb", "a\\nb", "a\nb"},
        {"a\n\nb", "a\\n\\nb", "a\n\nb"},
        {"C:\\new\\", "C:\\\\new\\\\", "C:\\new\\"},
        {"\xE6\x97\xA5\\\xE6\x9C\xAC", "\xE6\x97\xA5\\\\\xE6\x9C\xAC", "\xE6\x97\xA5\\\xE6\x9C\xAC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapePresetText(c.text), c.escaped) << c.text;
        EXPECT_EQ(UnescapePresetText(c.escaped), c.back) << c.text;
    }
    // A stored backslash before anything else is read back as it stands, both characters kept.
    EXPECT_EQ(UnescapePresetText("a\\qb\\"), "a\\qb\\");
    // The input is two backslashes and an n. Read from the left, the pair gives one backslash and
    // the n stands alone, so no line break comes out.
    EXPECT_EQ(UnescapePresetText("\\\\n"), "\\n");
}

TEST_F(FormFontTest, PresetsKeepMultiLineTextsAndNamesThatDifferInCaseAcrossASave) {
    TFontTemps presets;
    // Everything set through this reference is set before the next Add, so the test does not
    // depend on the reference staying valid while the list grows.
    TFontTemp& red = presets.Add("Red");
    red.Font = "DejaVu Sans";
    red.Size = 48;
    red.Style = 1 | 8;
    red.Border = 3;
    red.Pitch = -2;
    // The text holds what could upset an ini file: an equals sign, a line that looks like a
    // section header and a backslash. Escaped, it fits on one line, and its CR LF comes back as a
    // plain LF.
    red.Text = EscapePresetText("first \\ line\nsecond=line\r\n[third]");
    red.FirstColor = 0x0000FF;
    red.SecondColor = 0x00FF00;
    red.Antialias = true;
    red.LineSpace = 4;
    red.Alignment = 2;
    presets.Add("red").Text = EscapePresetText("\"quoted\"\rlast");
    // Each preset is a section of the file, so a name with a closing bracket, a semicolon and an
    // equals sign has to survive being a section header.
    presets.Add("odd ] name;=");
    presets.SaveToFile(File);

    TFontTemps back;
    back.LoadFromFile(File);
    ASSERT_EQ(back.Count(), 3);
    const TFontTemp& r = back.Item(back.IndexOfName("Red"));
    EXPECT_EQ(r.Font, "DejaVu Sans");
    EXPECT_EQ(r.Size, 48);
    EXPECT_EQ(r.Style, 1 | 8);
    EXPECT_EQ(r.Border, 3);
    EXPECT_EQ(r.Pitch, -2);
    EXPECT_EQ(UnescapePresetText(r.Text), "first \\ line\nsecond=line\n[third]");
    EXPECT_EQ(r.FirstColor, 0x0000FF);
    EXPECT_EQ(r.SecondColor, 0x00FF00);
    EXPECT_TRUE(r.Antialias);
    EXPECT_EQ(r.LineSpace, 4);
    EXPECT_EQ(r.Alignment, 2);
    ASSERT_GE(back.IndexOfName("red"), 0);
    EXPECT_EQ(UnescapePresetText(back.Item(back.IndexOfName("red")).Text), "\"quoted\"\nlast");
    EXPECT_GE(back.IndexOfName("odd ] name;="), 0);
    // Missing keys: nothing included, no colours.
    std::ofstream(File) << "[Bare]\r\nSize=12\r\n";
    // The temporary stream is closed at the end of its statement, so the file is complete before
    // it is read. The count of 1 afterwards shows that loading replaces the three presets already
    // in the list.
    back.LoadFromFile(File);
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.Item(0).Text, "");
    EXPECT_EQ(back.Item(0).FirstColor, -1);
    EXPECT_EQ(back.Item(0).SecondColor, -1);
}

TEST_F(FormFontTest, APresetAddedInTheWindowComesBackInTheNextWindow) {
    {
        // The inner scope destroys the first window before the second opens, so the second can
        // know the presets only from the file.
        auto form = Open();
        // The two spaces at the end do not come back: the text is expected to stop at "text"
        // below.
        Type(*form, "two \\ lines\nof text  ");
        Child<QSpinBox>(*form, "EditSize")->setValue(48);
        Child<QCheckBox>(*form, "CheckItalic")->setChecked(true);
        // Set before the preset is added, since the colours are asked for at that moment. The -1
        // stands for no second colour and has to come back as -1.
        form->OnGetPresetColors = [](int32_t& first, int32_t& second) {
            first = 0x123456;
            second = -1;
        };
        AddPreset(*form, "Title", true, true);
        AddPreset(*form, "title", false, false);
        EXPECT_EQ(form->Presets().Count(), 2);
        // Add under an existing name overwrites that preset.
        Child<QSpinBox>(*form, "EditSize")->setValue(30);
        AddPreset(*form, "title", false, false);
        EXPECT_EQ(form->Presets().Count(), 2);
    }
    auto form = Open();
    ASSERT_EQ(form->Presets().Count(), 2);
    Type(*form, "something else");
    int32_t gotFirst = 0, gotSecond = 0, changes = 0;
    form->OnSetPresetColors = [&](int32_t first, int32_t second) {
        gotFirst = first;
        gotSecond = second;
    };
    form->OnChange = [&](TFormFont*) { ++changes; };
    ChoosePreset(*form, "Title");
    EXPECT_EQ(MemoText(*form), "two \\ lines\nof text");
    EXPECT_EQ(Child<QSpinBox>(*form, "EditSize")->value(), 48);
    EXPECT_TRUE(Child<QCheckBox>(*form, "CheckItalic")->isChecked());
    EXPECT_EQ(gotFirst, 0x123456);
    EXPECT_EQ(gotSecond, -1);
    // One choice sets the text, the size and the italic box, yet the listener is called once and
    // not for each control.
    EXPECT_EQ(changes, 1);
    // A preset without text or colours leaves the text and the colours alone.
    gotFirst = 0;
    ChoosePreset(*form, "title");
    EXPECT_EQ(MemoText(*form), "two \\ lines\nof text");
    EXPECT_EQ(Child<QSpinBox>(*form, "EditSize")->value(), 30);
    EXPECT_EQ(gotFirst, 0);
    Child<QPushButton>(*form, "actDelete")->click();
    EXPECT_EQ(form->Presets().Count(), 1);
    // The window is still open here, so the single preset on disk comes from the delete itself and
    // not from the write made when the window goes.
    TFontTemps onDisk;
    onDisk.LoadFromFile(File);
    EXPECT_EQ(onDisk.Count(), 1);
}

TEST_F(FormFontTest, FailedPresetWritesAndEmptyNamesAreReported) {
    test::RecordingMessages messages;
    // The folder does not exist yet, so the write after adding fails. The preset has to stay in
    // memory, with one message shown.
    File = Folder + "/missing/fonts.ini";
    auto form = Open();
    AddPreset(*form, "Kept", false, false);
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_EQ(form->Presets().Count(), 1);
    EXPECT_FALSE(std::filesystem::exists(File));
    // The next write, when the window goes, succeeds once the folder is there.
    std::filesystem::create_directories(Folder + "/missing");
    form.reset();
    TFontTemps onDisk;
    onDisk.LoadFromFile(File);
    EXPECT_EQ(onDisk.Count(), 1);

    TFormFontPreset preset;
    preset.show();
    // The name is empty, so accepting is refused and the dialog stays visible.
    preset.accept();
    EXPECT_TRUE(preset.isVisible());
    // Two messages in total, so the write made while the window was destroyed added none.
    ASSERT_EQ(messages.Messages.size(), 2u);
    EXPECT_EQ(messages.Messages[1].Text, "Please specify the Name.");
}

TEST_F(FormFontTest, HistoryMovesRepeatsToTheTopAndKeepsAHundredEntries) {
    TTextHistory history;
    for (int i = 0; i < TTextHistory::MaxEntries + 5; ++i)
        history.Add(Format("text %d", i));
    // Trimmed, this equals "text 50", so that entry moves to the top and the count stays. The loop
    // added texts 0 to 104 and kept 5 to 104; the two-line text then pushes out "text 5", which
    // leaves "text 6" at index 99.
    history.Add("  text 50\n");
    history.Add("two\nlines");
    ASSERT_EQ(history.Count(), TTextHistory::MaxEntries);
    EXPECT_EQ(history.Entry(0), "two\\nlines");
    EXPECT_EQ(history.Entry(1), "text 50");
    EXPECT_EQ(history.Entry(2), "text 104");
    EXPECT_EQ(history.Entry(99), "text 6");
    {
        TSettingsStore store;
        // Numbering starts at Text0, so Text100 is the first number past a full list. The load has
        // to come back with 100 entries in spite of it.
        store.WriteString("Font", "Text100", "left over");
        history.Save(store);
    }
    TTextHistory back;
    back.Load(TSettingsStore());
    ASSERT_EQ(back.Count(), TTextHistory::MaxEntries);
    EXPECT_EQ(back.Entry(0), "two\\nlines");
    EXPECT_EQ(back.Entry(99), "text 6");
    // Fewer entries later: the numbers past them go.
    for (int i = 0; i < 98; ++i)
        back.Delete(0);
    {
        TSettingsStore store;
        // Index 0 was deleted 98 times, each time the newest one left, so the two oldest entries
        // remain. They take Text0 and Text1, and the old values from Text2 on must be gone.
        back.Save(store);
    }
    TSettingsStore store;
    EXPECT_TRUE(store.ValueExists("Font", "Text1"));
    EXPECT_FALSE(store.ValueExists("Font", "Text2"));
    EXPECT_FALSE(store.ValueExists("Font", "Text99"));
}

TEST_F(FormFontTest, TheHistoryBoxShowsFirstLinesAndGivesBackWholeTexts) {
    {
        auto form = Open();
        Type(*form, "one\ntwo");
        form->AddTextToHistory();
        Type(*form, "three");
        form->AddTextToHistory();
    }
    auto form = Open();
    auto* box = Child<QComboBox>(*form, "ComboText");
    // The row "-" comes first and the texts follow, newest first, so a text's row is its place in
    // the history plus one.
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemText(0), "-");
    EXPECT_EQ(box->itemText(1), "three");
    EXPECT_EQ(box->itemText(2), "one");
    // The newest text is there to start with.
    EXPECT_EQ(MemoText(*form), "three");
    int changes = 0;
    form->OnChange = [&](TFormFont*) { ++changes; };
    // As with the presets, moving the index is not enough; the activated signal is what brings the
    // text into the memo.
    box->setCurrentIndex(2);
    emit box->activated(2);
    EXPECT_EQ(MemoText(*form), "one\ntwo");
    EXPECT_EQ(changes, 1);
}

TEST_F(FormFontTest, TheFontSpecFollowsTheControlsAndMixingNeedsSmoothing) {
    auto form = Open();
    auto* anti = Child<QCheckBox>(*form, "CheckAnti");
    auto* mix = Child<QCheckBox>(*form, "CheckMix");
    // Smoothing goes on first, because mixing is not available without it, as the end of the test
    // shows.
    anti->setChecked(true);
    mix->setChecked(true);
    Child<QSpinBox>(*form, "EditSize")->setValue(33);
    Child<QSpinBox>(*form, "EditBorder")->setValue(2);
    Child<QCheckBox>(*form, "CheckBold")->setChecked(true);
    Child<QCheckBox>(*form, "CheckUnder")->setChecked(true);
    Child<QComboBox>(*form, "ComboAlign")->setCurrentIndex(2);
    // The blank lines and the space after the word are dropped by GetText, which gives just
    // "text".
    Type(*form, "text \n \n");
    TDIBFont font;
    form->GetFontSpec(font);
    EXPECT_EQ(font.Height, 33);
    EXPECT_EQ(font.Border, 2);
    // Bold gives 1 and underline gives 4, so the style is 5.
    EXPECT_EQ(font.Style, 1 | 4);
    EXPECT_TRUE(font.Antialias);
    EXPECT_TRUE(font.BlendBackground);
    EXPECT_EQ(form->GetAlignment(), 2);
    EXPECT_EQ(form->GetText(), "text");
    anti->setChecked(false);
    // Turning smoothing off clears the mixing box as well as disabling it, so no hidden choice is
    // left behind.
    EXPECT_FALSE(mix->isChecked());
    EXPECT_FALSE(mix->isEnabled());
}

} // namespace
} // namespace vell
