/*
 * Converts texts to a one-line escaped form and back, and keeps two lists built on it: named font
 * presets and recently committed texts. The presets are read and written as one whole INI file,
 * with their Text stored just as it was given. The history instead trims and escapes each text as
 * it is added and carries a changed flag, so saving an untouched list writes nothing to the
 * settings.
 */
#include "editor/dialogs/FontPresets.h"

#include "platform/StrFormat.h"
#include "platform/Stream.h"
#include "services/HashIni.h"
#include "services/SettingsStore.h"

#include <algorithm>

namespace vell {

namespace {

// The position in this list is the bit number in Style: Underline at index 2 is 1 << 2 = 4.
// Reordering the names would load a saved key into another style's bit.
const char* const StyleKeys[] = {"Bold", "Italic", "Underline", "Strikeout"};

// The cast matters where char is signed: the bytes of UTF-8 sequences, 0x80 and up, would be
// negative there, and trimming would eat non-ASCII letters at the ends.
bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

} // namespace

std::string EscapePresetText(std::string_view text) {
    // UTF-8 sequences hold no byte below 0x80, so going byte by byte keeps every character whole.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r' || c == '\n') {
            // A lone LF or CR is a line break too: left as it is it would end the INI line.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            // For CR LF, i already stands on the LF and the loop steps past it, so the pair gives
            // one mark, not two.
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string UnescapePresetText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Pairs are used up from left to right, so two backslashes followed by n give one
        // backslash and a plain n, not a line break.
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else if (c == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

std::string FirstLine(std::string_view text) {
    // Without a break the search gives npos, which min lowers to the full length. An escaped text
    // holds no real break and so comes back whole.
    return std::string(text.substr(0, std::min(text.find_first_of("\r\n"), text.size())));
}

std::string TrimRightText(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && IsBlank(text[end - 1]))
        --end;
    return std::string(text.substr(0, end));
}

std::string TrimText(std::string_view text) {
    size_t start = 0;
    while (start < text.size() && IsBlank(text[start]))
        ++start;
    // For an all-blank text start equals the size, which substr accepts and answers with an empty
    // view.
    return TrimRightText(text.substr(start));
}

// ---- presets ---------------------------------------------------------------------------------

int32_t TFontTemps::IndexOfName(std::string_view name) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].Name == name) return static_cast<int32_t>(i);
    return -1;
}

// The reference points into the vector, so a later Add or Delete can invalidate it: fill in the
// preset before changing the list again.
TFontTemp& TFontTemps::Add(const std::string& name) {
    FItems.push_back(TFontTemp{});
    FItems.back().Name = name;
    return FItems.back();
}

void TFontTemps::Delete(int32_t index) {
    if (index < 0 || index >= Count()) return;
    FItems.erase(FItems.begin() + index);
}

void TFontTemps::LoadFromFile(const std::string& path) {
    // Cleared before the checks, so an empty path or a missing file also leaves no old presets
    // behind.
    FItems.clear();
    if (path.empty() || !FileExists(path)) return;
    const THashIniFile ini(path, THashIniOptions{.ExactSectionNames = true});
    for (int i = 0; i < ini.Count(); ++i) {
        const THashIniSec& section = ini.GetSection(i);
        TFontTemp& item = Add(section.GetName());
        // The fallback values from here on match the defaults of TFontTemp, so a missing key
        // leaves the field as in a new preset.
        item.Font = section.ReadString("Font", "");
        item.Size = section.ReadInteger("Size", 0);
        // Style starts at 0 and gathers one bit per key set: Bold and Underline give 1 | 4 = 5.
        for (int bit = 0; bit < 4; ++bit)
            if (section.ReadBool(StyleKeys[bit], false)) item.Style |= static_cast<uint8_t>(1 << bit);
        item.Border = section.ReadInteger("Border", 0);
        item.Pitch = section.ReadInteger("Pitch", 0);
        item.Text = section.ReadString("Text", "");
        item.FirstColor = section.ReadInteger("FirstColor", -1);
        item.SecondColor = section.ReadInteger("SecondColor", -1);
        item.Antialias = section.ReadBool("Antialias", false);
        item.LineSpace = section.ReadInteger("LineSpace", 0);
        item.Alignment = section.ReadInteger("Alignment", 0);
    }
}

void TFontTemps::SaveToFile(const std::string& path) const {
    THashIniFile ini({}, THashIniOptions{.ExactSectionNames = true});
    for (const TFontTemp& item : FItems) {
        const std::string& s = item.Name;
        ini.WriteString(s, "Font", item.Font);
        ini.WriteInteger(s, "Size", item.Size);
        for (int bit = 0; bit < 4; ++bit)
            ini.WriteBool(s, StyleKeys[bit], (item.Style & (1 << bit)) != 0);
        ini.WriteInteger(s, "Border", item.Border);
        ini.WriteInteger(s, "Pitch", item.Pitch);
        ini.WriteString(s, "Text", item.Text);
        ini.WriteInteger(s, "FirstColor", item.FirstColor);
        ini.WriteInteger(s, "SecondColor", item.SecondColor);
        ini.WriteBool(s, "Antialias", item.Antialias);
        ini.WriteInteger(s, "LineSpace", item.LineSpace);
        ini.WriteInteger(s, "Alignment", item.Alignment);
    }
    TSafeFileStream file(path);
    ini.SaveToStream(file);
    file.Commit();
}

// ---- history ---------------------------------------------------------------------------------

void TTextHistory::Load(const TSettingsStore& store) {
    FEntries.clear();
    // A gap does not end the reading, it is closed up: with only Text0 and Text5 filled they
    // become entries 0 and 1.
    for (int32_t i = 0; i < MaxEntries; ++i) {
        const std::string value = store.ReadString("Font", Format("Text%d", i), "");
        if (!TrimText(value).empty()) FEntries.push_back(value);
    }
    FChanged = false;
}

void TTextHistory::Save(TSettingsStore& store) {
    if (!FChanged) return;
    for (int32_t i = 0; i < MaxEntries; ++i) {
        const std::string key = Format("Text%d", i);
        // Leftover keys must go, or the next Load would bring them back: after shrinking from five
        // entries to three, Text3 and Text4 are deleted.
        if (i < Count())
            store.WriteString("Font", key, Entry(i));
        else
            store.DeleteValue("Font", key);
    }
    FChanged = false;
}

void TTextHistory::Add(std::string_view text) {
    const auto blank = [](const std::string& entry) { return TrimText(entry).empty(); };
    // Done before text is looked at, so blank entries go, and count as a change, even when text
    // itself turns out empty.
    if (std::any_of(FEntries.begin(), FEntries.end(), blank)) {
        std::erase_if(FEntries, blank);
        FChanged = true;
    }
    const std::string trimmed = TrimText(text);
    if (trimmed.empty()) return;
    const std::string escaped = EscapePresetText(trimmed);
    // The entries are stored escaped, so the comparison needs the escaped form too. Removing
    // before inserting keeps a text from appearing twice: adding b to a, b, c gives b, a, c.
    std::erase(FEntries, escaped);
    FEntries.insert(FEntries.begin(), escaped);
    // Only so many are read back: more would be written for nothing.
    if (Count() > MaxEntries) FEntries.resize(MaxEntries);
    FChanged = true;
}

void TTextHistory::Delete(int32_t index) {
    if (index < 0 || index >= Count()) return;
    FEntries.erase(FEntries.begin() + index);
    FChanged = true;
}

void TTextHistory::Clear() {
    FEntries.clear();
    // Set even when the list was empty already; the next Save then deletes Text0 to Text99.
    FChanged = true;
}

} // namespace vell
