#pragma once
// What the text window keeps between runs: the named font presets of fonts.ini and the history of
// committed texts in the settings ([Font] Text0 ...). Both hold texts in an escaped one-line form.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vell {

class TSettingsStore;

// One line for a text that may hold line breaks: a backslash becomes two, every line break (CR LF, or a
// lone LF or CR) becomes a backslash and 'n'.
std::string EscapePresetText(std::string_view text);
// Back again: backslash 'n' gives a line break (LF, the text box's own), two backslashes one; any other
// backslash stays as it is and the character after it is read on its own.
std::string UnescapePresetText(std::string_view text);
// The text up to its first line break.
std::string FirstLine(std::string_view text);
// Without the spaces and control characters at both ends / at the end.
std::string TrimText(std::string_view text);
std::string TrimRightText(std::string_view text);

// A named font preset; Text and the colours are left out (empty, -1) unless the preset includes them.
struct TFontTemp {
    std::string Name;
    std::string Font;
    int32_t Size = 0;
    // 1 bold, 2 italic, 4 underline, 8 strikeout.
    uint8_t Style = 0;
    int32_t Border = 0;
    int32_t Pitch = 0;
    // Escaped.
    std::string Text;
    // Colour values ($00BBGGRR), -1 none.
    int32_t FirstColor = -1;
    int32_t SecondColor = -1;
    bool Antialias = false;
    int32_t LineSpace = 0;
    int32_t Alignment = 0;
};

// The presets in list order. fonts.ini holds one section per preset, named by it: names are compared
// exactly, so "Red" and "red" are two presets.
class TFontTemps {
public:
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    TFontTemp& Item(int32_t index) { return FItems.at(static_cast<size_t>(index)); }
    const TFontTemp& Item(int32_t index) const { return FItems.at(static_cast<size_t>(index)); }
    // The preset of exactly that name; -1 none.
    int32_t IndexOfName(std::string_view name) const;
    TFontTemp& Add(const std::string& name);
    void Delete(int32_t index);
    void Clear() { FItems.clear(); }

    // Replaces the list by the file's presets (a missing file gives none). Raises when it cannot be read.
    void LoadFromFile(const std::string& path);
    // Writes the whole file anew through a temporary file. Raises when it cannot be written; the old file
    // is then untouched.
    void SaveToFile(const std::string& path) const;

private:
    std::vector<TFontTemp> FItems;
};

// The committed texts, escaped, most recent first.
class TTextHistory {
public:
    // What is kept and read back: [Font] Text0 to Text99.
    static constexpr int32_t MaxEntries = 100;

    int32_t Count() const { return static_cast<int32_t>(FEntries.size()); }
    const std::string& Entry(int32_t index) const { return FEntries.at(static_cast<size_t>(index)); }
    bool Changed() const { return FChanged; }

    // The entries of the settings that are not blank, in order.
    void Load(const TSettingsStore& store);
    // When changed: the entries as Text0 ..., the numbers after them up to the last one read deleted.
    void Save(TSettingsStore& store);
    // Blank entries go; then text (trimmed; nothing when empty) goes to the top, moved there when it is
    // in the list already. The oldest entries past MaxEntries are dropped.
    void Add(std::string_view text);
    void Delete(int32_t index);
    void Clear();

private:
    std::vector<std::string> FEntries;
    bool FChanged = false;
};

} // namespace vell
