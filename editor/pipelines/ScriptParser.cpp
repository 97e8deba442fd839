/*
 * Executes script lines: TTabStrings::Split cuts a line into fields, and Execute finds the command
 * in the first or second field and passes the fields to its handler. Arguments are read through
 * StrValue and IntValue, which ask Reference first for variables, image properties and built-in
 * calls and otherwise take the field as a literal. Variables hold text, and each TVar reports
 * changes in size to a total in its TVarList. Malformed values throw EScriptError, while Fail
 * records a Reason and returns false.
 */
#include "editor/pipelines/ScriptParser.h"
#include "editor/pipelines/ScriptText.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>

#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameListEngines.h"
#include "formats/FileTypes.h"
#include "formats/NativeFormat.h"
#include "formats/PaletteMan.h"
#include "formats/PipelineServices.h"
#include "platform/Exceptions.h"
#include "platform/QuitSignals.h"
#include "platform/Stream.h"
#include "raster/DIBFont.h"
#include "services/Folders.h"
#include "services/Lang.h"
#include "services/Settings.h"
#include "services/SysUtils.h"

namespace vell {

using namespace scripttext;

namespace {

// Digits an IntToStr width may ask for.
constexpr int64_t MaxFormatWidth = 64;

// Split takes the first entry that fits, so "++" has to stand before "+". Entries must be in lower
// case, because StartsWithText lowers only the script's side.
const char* const Tokens[] = {"=", "to", "step", "++", "+", "-", "*", "/", "%"};

bool StartsWithText(const std::string& s, size_t at, const char* token) {
    const size_t n = std::strlen(token);
    if (at + n > s.size()) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[at + i])) != token[i]) return false;
    return true;
}

bool IsWordBoundary(char c) {
    return std::strchr(" =+-*/%\t", c) != nullptr && c != '\0';
}

// Decimal text with optional leading blanks and sign; false for anything else or beyond 64 bits.
bool ParseInt64(const std::string& text, int64_t& value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size()) return false;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        // Tested before the digit goes in, so v * 10 + 9 cannot exceed INT64_MAX and the negation
        // below cannot overflow.
        if (v > (uint64_t(INT64_MAX) - 9) / 10) return false;
        v = v * 10 + uint64_t(text[i] - '0');
    }
    value = negative ? -int64_t(v) : int64_t(v);
    return true;
}

bool FitsInt32(int64_t v) {
    return v >= INT32_MIN && v <= INT32_MAX;
}

// Reads an integer or throws. A lower-case "0x" takes one to eight hex digits as a bit pattern, so
// "0xFF" is 255 and "0xFFFFFFFF" is -1. "true" and "false" give 1 and 0, and decimal text has to
// fit 32 bits.
int32_t ConvertInt(const std::string& text) {
    int64_t v = 0;
    if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') {
        if (text.size() == 2 || text.size() > 10)
            throw EScriptError("'" + text + "' is not a valid integer value");
        uint32_t u = 0;
        for (size_t i = 2; i < text.size(); ++i) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0) throw EScriptError("'" + text + "' is not a valid integer value");
            u = (u << 4) | uint32_t(d);
        }
        return static_cast<int32_t>(u);
    }
    if (SameText(text, "true")) return 1;
    if (SameText(text, "false")) return 0;
    if (!ParseInt64(text, v) || !FitsInt32(v))
        throw EScriptError("'" + text + "' is not a valid integer value");
    return static_cast<int32_t>(v);
}

// Drops every backslash before a backslash or a double quote; the character after it stays and is passed
// over. One pass, however many there are.
void Unescape(std::string& s) {
    // The write position never passes the read position, so the text is rewritten in place. Four
    // backslashes become two, and a backslash before n stays.
    size_t out = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) ++i;
        s[out++] = s[i];
    }
    s.resize(out);
}

} // namespace

namespace scripttext {

// Control characters and NUL count as blank. Without the unsigned cast, bytes from 0x80 up, as in
// UTF-8 text, could be negative and be trimmed too.
bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// Commands that never make or grow an image (assignments start with "$").
bool IsImageNeutral(const std::string& command) {
    // A command not listed counts as one that may change images, so leaving a new one out errs on
    // the careful side.
    static const char* const Neutral[] = {"Pass", "Path", "Delete", "Dim", "For", "ForLoop", "Next", "Save"};
    if (!command.empty() && command[0] == '$') return true;
    for (const char* name : Neutral)
        if (SameText(command, name)) return true;
    return false;
}

std::string TrimText(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && IsBlank(s[a]))
        ++a;
    while (b > a && IsBlank(s[b - 1]))
        --b;
    return s.substr(a, b - a);
}

// Whether the line, past its leading blanks, begins with word in any case: only such lines can have it
// as their command, so the others need not be split to tell.
bool BeginsWithWord(const std::string& line, const char* word) {
    size_t i = 0;
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    const size_t n = std::strlen(word);
    return line.size() - i >= n && SameText(std::string_view(line).substr(i, n), word);
}

std::string Text(const char* key, const char* fallback) {
    std::string text = LangManager ? LangManager->GetText("Script", key) : std::string();
    return text.empty() ? std::string(fallback) : text;
}

// Puts the number in place of the first "%d", or after the pattern if a translation lacks it. The
// pattern never goes to printf, so other percent signs are plain text.
std::string FormatLine(const std::string& pattern, int32_t line) {
    const size_t at = pattern.find("%d");
    if (at == std::string::npos) return pattern + " " + std::to_string(line);
    return pattern.substr(0, at) + std::to_string(line) + pattern.substr(at + 2);
}

std::string ProgramFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path().string();
}

std::string NowText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S", &local);
    return buffer;
}

} // namespace scripttext

// ---- fields ---------------------------------------------------------------------------------------

namespace script {

// Copies the line to text in one walk and cuts a field at each separator or token outside quotes.
// With a delimiter that is not in the line, "For $i = 1 to 10" gives For, $i, =, 1, to, 10: the
// blank ends the command, while "=" and "to" close the pending field and become fields themselves.
void TTabStrings::Split(const std::string& line) {
    Fields.clear();
    const std::string s = TrimText(line);
    // The line as walked so far, without the backslashes that escaped inside quotes; the fields are cut
    // from it. Built in one pass, so a line of millions of escapes costs no more than its length.
    std::string text;
    text.reserve(s.size());
    size_t from = 0;   // where the pending field begins in text
    bool blank = true; // nothing but blanks since from
    bool quotes = false;
    int depth = 0;
    auto keep = [&](char c) {
        text += c;
        if (!IsBlank(c)) blank = false;
    };
    auto pending = [&] { return TrimText(text.substr(from)); };
    auto next = [&] {
        from = text.size();
        blank = true;
    };
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (quotes) {
            if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
                keep(s[i + 1]);
                i += 2;
            } else {
                if (c == '"') quotes = false;
                keep(c);
                ++i;
            }
            continue;
        }
        // Parentheses hold back only the delimiter, so a call keeps its arguments in one field;
        // tokens inside them still split.
        if (c == '(' || c == ')') {
            depth += c == '(' ? 1 : -1;
            keep(c);
            ++i;
            continue;
        }
        // The first group of separators applies only until there is one field. Two delimiters in a
        // row give an empty field.
        if ((Fields.empty() && (c == ' ' || c == '=' || c == '\t')) || (c == Delimiter && depth == 0)) {
            Fields.push_back(pending());
            ++i;
            next();
            continue;
        }
        if (c == '"') {
            quotes = true;
            keep(c);
            ++i;
            continue;
        }
        // A slash where an operand is expected cannot divide: it begins an absolute path, which is taken
        // whole up to the next delimiter.
        if (c == '/' && !Fields.empty() && blank) {
            const size_t end = std::min(s.find(Delimiter, i), s.size());
            text.append(s, i, end - i);
            blank = false;
            i = end;
            continue;
        }
        // A minus directly before a digit where an operand is expected is a sign.
        if (c == '-' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])) && blank) {
            // In "= 5 -3" the pending field already holds 5, so the minus becomes an operator; in
            // "= -3" nothing is pending and "-3" stays whole.
            keep(c);
            ++i;
            continue;
        }
        bool matched = false;
        for (const char* token : Tokens) {
            if (!StartsWithText(s, i, token)) continue;
            const size_t n = std::strlen(token);
            if (std::isalpha(static_cast<unsigned char>(token[0]))) {
                // Word tokens need a boundary on both sides, so the "to" in "auto" or "top" stays
                // text.
                const bool before = i == 0 || IsWordBoundary(s[i - 1]);
                const bool after = i + n == s.size() || IsWordBoundary(s[i + n]);
                if (!before || !after) continue;
            }
            // Unlike at a delimiter, an empty pending field is dropped here, so "$i++" and "$i ++"
            // both give $i and ++.
            if (!blank) Fields.push_back(pending());
            Fields.push_back(token);
            i += n;
            next();
            matched = true;
            break;
        }
        if (!matched) {
            keep(c);
            ++i;
        }
    }
    // A line ending in a delimiter or a token gets no empty field after it.
    if (from < text.size()) Fields.push_back(pending());
}

bool IsToken(const std::string& field) {
    return std::any_of(std::begin(Tokens), std::end(Tokens),
                       [&](const char* token) { return SameText(field, token); });
}

// An index out of range gives an empty field, which lets Execute ask for a second field on a line
// that has only one.
const std::string& TTabStrings::Get(int32_t index) const {
    static const std::string empty;
    return index >= 0 && index < Count() ? Fields[static_cast<size_t>(index)] : empty;
}

std::string TTabStrings::Join() const {
    std::string out;
    for (size_t i = 0; i < Fields.size(); ++i) {
        if (i) out += '\t';
        out += Fields[i];
    }
    return out;
}

} // namespace script

// ---- variables and loops --------------------------------------------------------------------------

// Each element costs its string object besides its text.
constexpr int64_t ElementBytes = sizeof(std::string);

// Adds a change in size to the owner's total and throws if growth would pass the limit; giving
// bytes back is never refused. Callers charge first and change the value afterwards, so a refused
// change leaves value and total as they were.
void TVar::Charge(int64_t bytes) {
    if (Owner == nullptr) return;
    if (bytes > 0 && Owner->ValueBytes + bytes > TVarList::MaxValueBytes) TVarList::RaiseValuesTooLarge();
    Owner->ValueBytes += bytes;
}

void TScriptParser::RaiseImagesTooLarge() const {
    throw EScriptError(FormatLine(Text("ImagesTooLarge", "The script's images exceed %d MB"),
                                  static_cast<int32_t>(Images.MaxPixelBytes >> 20)));
}

void TVarList::RaiseValuesTooLarge() {
    throw EScriptError(FormatLine(Text("ValuesTooLarge", "The script's values exceed %d MB"),
                                  static_cast<int32_t>(MaxValueBytes >> 20)));
}

void TVar::SetLength(int64_t length) {
    if (length <= 0) throw EScriptError("Invalid size");
    // Counts the string objects gained or lost, then takes off the text of the elements about to
    // be cut. With a 32-byte std::string, going from 3 elements to 1 and losing texts of 4 and 6
    // bytes charges -64 - 10 = -74.
    int64_t bytes = (length - Length()) * ElementBytes;
    for (int64_t i = length; i < Length(); ++i)
        bytes -= static_cast<int64_t>(Values[static_cast<size_t>(i)].size());
    Charge(bytes);
    Values.resize(static_cast<size_t>(length));
}

const std::string& TVar::Get(int64_t index) const {
    if (index < 0 || index >= Length()) throw EScriptError("Invalid index");
    return Values[static_cast<size_t>(index)];
}

void TVar::Set(int64_t index, std::string value) {
    if (index < 0 || index >= Length()) throw EScriptError("Invalid index");
    std::string& slot = Values[static_cast<size_t>(index)];
    Charge(static_cast<int64_t>(value.size()) - static_cast<int64_t>(slot.size()));
    slot = std::move(value);
}

// Text that is not a decimal 32-bit integer reads as 0, where ConvertInt would throw; "0x" forms
// and "true" give 0 as well. A bad index still throws.
int32_t TVar::GetInt(int64_t index) const {
    int64_t v = 0;
    const std::string& text = Get(index);
    return ParseInt64(text, v) && FitsInt32(v) ? static_cast<int32_t>(v) : 0;
}

TVar* TVarList::Find(const std::string& name) const {
    const auto it = FByName.find(LowerCaseName(name));
    return it == FByName.end() ? nullptr : it->second;
}

// The list owns each TVar through a unique_ptr, so pointers handed out stay valid as it grows,
// until Clear.
TVar* TVarList::Add(const std::string& name) {
    FItems.push_back(std::make_unique<TVar>(name, this));
    FByName.emplace(LowerCaseName(name), FItems.back().get()); // the first of a name stays found
    return FItems.back().get();
}

void TVarList::Clear() {
    FByName.clear();
    FItems.clear();
    ValueBytes = 0;
}

void TLoopList::Clear() {
    FPositions.clear();
    FItems.clear();
}

bool TLoopList::TopIs(const std::string& name) const {
    return !FItems.empty() && SameText(FItems.back().Name, name);
}

bool TLoopList::Contains(const std::string& name) const {
    return FPositions.count(LowerCaseName(name)) != 0;
}

// When nested loops share a name, this returns a copy of the outermost one; an absent name gives a
// default TLoopInfo.
TLoopInfo TLoopList::Find(const std::string& name) const {
    const auto it = FPositions.find(LowerCaseName(name));
    return it == FPositions.end() ? TLoopInfo{} : FItems[static_cast<size_t>(it->second.front())];
}

// Makes the same choice as Find but returns the entry itself for changing in place. It points into
// FItems, so do not keep it across Push, Pop or Clear.
TLoopInfo* TLoopList::FindEntry(const std::string& name) {
    const auto it = FPositions.find(LowerCaseName(name));
    return it == FPositions.end() ? nullptr : &FItems[static_cast<size_t>(it->second.front())];
}

void TLoopList::Push(const TLoopInfo& info) {
    FPositions[LowerCaseName(info.Name)].push_back(static_cast<int32_t>(FItems.size()));
    FItems.push_back(info);
}

void TLoopList::Pop() {
    if (FItems.empty()) return;
    const auto it = FPositions.find(LowerCaseName(FItems.back().Name));
    if (it != FPositions.end()) {
        // The top loop has the highest position, so it is last in its name's list. An emptied list
        // must go, because Contains tests only for the key and Find reads the front.
        it->second.pop_back();
        if (it->second.empty()) FPositions.erase(it);
    }
    FItems.pop_back();
}

// A name's position here is its case number in Execute, so the two must be changed together:
// "Draw" at position 7 is case 7. A name appended without a case ends in NotAvailable.
const std::vector<std::string>& ScriptCommandNames() {
    static const std::vector<std::string> names = {
        "Pass",     "Path",     "New",       "Delete",      "Load",       "Save",       "Trim",     "Draw",
        "Copy",     "Stretch",  "FillAlpha", "DeleteAlpha", "CopyA",      "StretchA",   "DrawText", "Dim",
        "For",      "ForLoop",  "Next",      "=",           "ColorDepth", "Fill",       "Fit",      "LoadPal",
        "SetFrame", "SetLayer", "Merge",     "SetBGColor",  "Greyscale",  "RemoveEdge", "PasteNew"};
    return names;
}

// ---- the parser -----------------------------------------------------------------------------------

TScriptParser::TScriptParser() = default;
TScriptParser::~TScriptParser() = default;

// Tries a field as a variable, an image property and a built-in call, in that order. False tells
// the caller to take it as a literal; a broken variable reference or an unknown variable in a call
// throws instead.
bool TScriptParser::Reference(const std::string& field, std::string& value) {
    if (field.empty()) return false;
    if (field[0] == '$') {
        int64_t index = 0;
        TVar* var = VarReference(field, index);
        value = var->Get(index);
        return true;
    }
    const size_t dot = field.find('.');
    // The digit test keeps numbers such as "1.5" from being looked up as images. A dotted name
    // without a matching image or property goes on to the calls below and may end as plain text.
    if (dot != std::string::npos && !std::isdigit(static_cast<unsigned char>(field[0]))) {
        if (TScriptImage* image = Images.Find(field.substr(0, dot))) {
            const std::string what = field.substr(dot + 1);
            TFrameList& doc = *image->Document;
            // Sizes come from the first frame, whatever CurrentFrame is.
            TFrame* frame = doc.GetFrameRaw(0);
            if (SameText(what, "width") && frame) {
                value = std::to_string(frame->Layers->GetWidth());
                return true;
            }
            if (SameText(what, "height") && frame) {
                value = std::to_string(frame->Layers->GetHeight());
                return true;
            }
            if (SameText(what, "bpp") && frame) {
                value = std::to_string(doc.GetBpp());
                return true;
            }
        }
    }
    const size_t open = field.find('(');
    const size_t close = field.find(')');
    if (open != std::string::npos && close != std::string::npos && open < close) {
        const std::string name = field.substr(0, open);
        const std::string inner = field.substr(open + 1, close - open - 1);
        if (SameText(name, "Length") || SameText(name, "High")) {
            TVar* var = Vars.Find(TrimText(inner));
            if (!var) throw EScriptError("Length:Param not found");
            // High is the last valid index: 5 elements give Length 5 and High 4.
            value = std::to_string(var->Length() - (SameText(name, "High") ? 1 : 0));
            return true;
        }
        if (SameText(name, "IntToStr")) {
            const size_t comma = inner.find(',');
            TVar* var = Vars.Find(TrimText(inner.substr(0, comma)));
            if (!var) throw EScriptError("IntToStr:Param not found");
            const int64_t number = var->GetInt(0);
            int64_t width = 0;
            if (comma != std::string::npos) {
                const std::string count = inner.substr(comma + 1);
                std::string text;
                width = Reference(count, text) ? ConvertInt(text) : ConvertInt(count);
            }
            // The width is a minimum number of digits, filled with zeros: 7 at width 3 gives "007"
            // and -7 gives "-007". At most 64 digits, a sign and the NUL fit the 96-byte buffer.
            width = std::clamp<int64_t>(width, 0, MaxFormatWidth);
            char buffer[96];
            std::snprintf(buffer, sizeof buffer, "%.*lld", static_cast<int>(width),
                          static_cast<long long>(number));
            value = buffer;
            return true;
        }
        if (SameText(name, "DeltaTime")) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
            // Cut to 32 bits, the count wraps after about 49.7 days. A steady clock has no agreed
            // start, so only the difference between two readings has meaning.
            value = std::to_string(static_cast<uint32_t>(ms.count()));
            return true;
        }
    }
    return false;
}

// Returns the variable and sets an index within its range, or throws; it never returns nullptr. A
// plain "$a" means element 0. In "$a[$b[1]]" the index runs from the first "[" to the final "]",
// and IntValue comes back here for "$b[1]".
TVar* TScriptParser::VarReference(const std::string& field, int64_t& index) {
    const size_t bracket = field.find('[');
    index = 0;
    std::string name = field;
    if (bracket != std::string::npos) {
        if (field.back() != ']') throw EScriptError("Invalid array");
        name = field.substr(0, bracket);
        // Each level copies the rest of the field and takes stack: a deep line must not take the
        // program down.
        if (FIndexDepth >= MaxIndexDepth)
            throw EScriptError(Text("NestedTooDeep", "Array indexes are nested too deeply"));
        ++FIndexDepth;
        // The destructor lowers the depth even when IntValue throws; otherwise a caught error
        // would leave less nesting for later lines.
        struct TDepth {
            int32_t& Depth;
            ~TDepth() { --Depth; }
        } depth{FIndexDepth};
        index = IntValue(field.substr(bracket + 1, field.size() - bracket - 2));
    }
    TVar* var = Vars.Find(name);
    if (!var) throw EScriptError("Not found a variable");
    if (index < 0 || index >= var->Length()) throw EScriptError("Invalid index");
    return var;
}

// A referenced value is returned untouched; only literal text loses its outer quotes and is
// unescaped. The opening quote also keeps a quoted "$a" from being read as a variable.
std::string TScriptParser::StrValue(const std::string& field) {
    std::string value;
    if (Reference(field, value)) return value;
    value = field;
    if (!value.empty() && value[0] == '"') {
        if (value.size() < 2 || value.back() != '"') throw EScriptError("Invalid string value");
        value = value.substr(1, value.size() - 2);
    }
    Unescape(value);
    return value;
}

int32_t TScriptParser::IntValue(const std::string& field) {
    std::string value;
    if (!Reference(field, value)) value = field;
    return ConvertInt(value);
}

std::string TScriptParser::ResolvePath(const std::string& path) const {
    // The system would read the name only up to a NUL: another file than the one written.
    if (const size_t nul = path.find('\0'); nul != std::string::npos) {
        // The message must not hold a NUL either: the first is shown as a backslash and a zero,
        // and the text is cut at the next.
        std::string shown = path;
        shown.replace(nul, 1, "\\0");
        throw EScriptError(Text("PathHasNul", "A path may not hold a NUL character") + ": " +
                           shown.substr(0, shown.find('\0')));
    }
    // A leading slash or double backslash keeps the path as it is; otherwise one leading backslash
    // is dropped and the rest is appended to BaseFolder. With "/work/" as BaseFolder, "\in\a.bmp"
    // becomes "/work/in/a.bmp". No separator is inserted, so BaseFolder has to bring its own.
    std::string p = path;
    std::string result;
    if (!p.empty() && p[0] == '/')
        result = p;
    else if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\')
        result = p;
    else if (!p.empty() && p[0] == '\\')
        result = BaseFolder + p.substr(1);
    else
        result = BaseFolder + p;
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

// The false result lets a command report and leave in one statement; Reason then stays until
// Execute clears it for the next known command.
bool TScriptParser::Fail(const std::string& key, const std::string& fallback, const std::string& detail) {
    Reason = Text(key.c_str(), fallback.c_str());
    if (!detail.empty()) Reason += ": " + detail;
    return false;
}

TScriptImage* TScriptParser::ImageOf(const std::string& field) {
    return Images.Find(StrValue(field));
}

// One nullptr test covers a missing frame or layer, a layer without pixels or surface, and a
// temporary one.
TCustomLayer* TScriptParser::CurrentLayerOf(TScriptImage& image) {
    TFrame* frame = image.Document->GetFrameRaw(image.CurrentFrame);
    if (!frame) return nullptr;
    TCustomLayer* layer = frame->Layers->GetLayer(image.CurrentLayer);
    if (!layer || !layer->IsPixelLayer() || layer->Temporary || !layer->GetSurface()) return nullptr;
    return layer;
}

bool TScriptParser::Execute(const script::TTabStrings& fields, bool& found) {
    const auto& names = ScriptCommandNames();
    auto find = [&](const std::string& word) {
        for (size_t i = 0; i < names.size(); ++i)
            if (SameText(names[i], word)) return static_cast<int>(i);
        return -1;
    };
    int command = find(fields.Get(0));
    // An assignment such as "$a = 1" has its "=" in the second field. The first field wins when
    // both are command names.
    if (command < 0) command = find(fields.Get(1));
    // Both an unknown command and a failed one return false; found tells them apart.
    found = command >= 0;
    if (!found) return false;
    Reason.clear();
    switch (command) {
    case 0:
        return DoPass(fields);
    case 1:
        return DoPath(fields);
    case 2:
        return DoNew(fields);
    case 3:
        return DoDelete(fields);
    case 4:
        return DoLoad(fields);
    case 5:
        return DoSave(fields);
    case 6:
        return DoTrim(fields);
    case 7:
        // Five commands share DoTransfer: the first flag is set for Stretch and StretchA, the
        // second for CopyA and StretchA, the third for Draw alone.
        return DoTransfer(fields, false, false, true);
    case 8:
        return DoTransfer(fields, false, false, false);
    case 9:
        return DoTransfer(fields, true, false, false);
    case 10:
        return DoFillAlpha(fields);
    case 11:
        return DoDeleteAlpha(fields);
    case 12:
        return DoTransfer(fields, false, true, false);
    case 13:
        return DoTransfer(fields, true, true, false);
    case 14:
        return DoDrawText(fields);
    case 15:
        return DoDim(fields);
    case 16:
        return DoFor(fields);
    case 17:
        return DoForLoop(fields);
    case 18:
        return DoNext(fields);
    case 19:
        return DoAssign(fields);
    case 20:
        return DoColorDepth(fields);
    case 21:
        return DoFill(fields);
    case 22:
        return DoFit(fields);
    case 23:
        return DoLoadPal(fields);
    case 24:
        return DoSetIndex(fields, true);
    case 25:
        return DoSetIndex(fields, false);
    case 26:
        return DoMerge(fields);
    case 27:
        return DoSetBGColor(fields);
    case 28:
        return DoGreyscale(fields);
    case 29:
        return DoRemoveEdge(fields);
    case 30:
        return DoPasteNew(fields);
    default:
        return NotAvailable(fields);
    }
}

} // namespace vell
