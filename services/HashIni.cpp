/*
 * Turns INI text into sections of named values, answers lookups in them and writes them back as
 * text. Text from a file, a stream or memory runs through ForEachLine into TIniLineParser, which
 * opens a section at each named header and hands the lines below it to THashIniSec::ParseLine. A
 * collection's vector owns the items and fixes their order, while raw pointers thread the same
 * items into bucket chains, so the vector, the chains and each item's stored index and bucket have
 * to change together. The write methods set the dirty flag, and UpdateFile, called directly or by
 * the destructor, encodes the sections and replaces the file.
 */
#include "services/HashIni.h"

#include "platform/Exceptions.h"
#include "platform/StrFormat.h"
#include "services/MessageSeam.h"
#include "services/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vell {

// Upper and lower case must give the same bucket, because IndexOf searches one chain only and
// compares there without regard to case. For "Name" the sum is 4 * 16 + 'm' (109) + 'n' (110) =
// 283, and the low byte is 27.
uint8_t HashName(std::string_view name) {
    const size_t len = name.size();
    uint32_t h = static_cast<uint32_t>(len) << 4;
    // Shorter names hash by length alone: the empty name gives 0 and every one-byte name gives 16.
    if (len >= 2) {
        auto lower = [](char c) { return static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); };
        h += lower(name[len - 2]) + lower(name[0]);
    }
    return static_cast<uint8_t>(h);
}

// ---- THashCollectionItem --------------------------------------------------------------------

void THashCollectionItem::SetName(const std::string& name) {
    // An unchanged name keeps its place in the chain. A change of case alone goes on and relinks
    // the item at the head of its chain, ahead of other items with an equal name.
    if (name == FName) return;
    // Unlink works from the stored FBucket and AddToBucket overwrites it, so the item has to leave
    // the old chain first.
    Unlink();
    FName = name;
    AddToBucket();
}

void THashCollectionItem::SetIndex(int index) {
    if (FCollection != nullptr && index != FIndex) FCollection->MoveItem(FIndex, index);
}

std::string THashCollectionItem::GetDisplayName() const {
    return FName.empty() ? std::string("THashCollectionItem") : FName;
}

// Links at the head of the chain, which is why IndexOf meets the latest of several equal names
// first. FBucket is remembered so that Unlink can find the right head after FName has changed.
void THashCollectionItem::AddToBucket() {
    if (FCollection == nullptr) return;
    FBucket = HashName(FName);
    THashCollectionItem*& head = FCollection->FBuckets[FBucket];
    FPrev = nullptr;
    FNext = head;
    if (head != nullptr) head->FPrev = this;
    head = this;
}

void THashCollectionItem::Unlink() {
    if (FCollection == nullptr) return;
    // Without a predecessor the item is normally the head of its chain. The comparison with the
    // head leaves the bucket alone when the item is not linked there.
    if (FPrev != nullptr)
        FPrev->FNext = FNext;
    else if (FCollection->FBuckets[FBucket] == this)
        FCollection->FBuckets[FBucket] = FNext;
    if (FNext != nullptr) FNext->FPrev = FPrev;
    // Cleared links keep a later Unlink or relink from following pointers to former neighbours.
    FPrev = nullptr;
    FNext = nullptr;
}

// ---- THashCollection ------------------------------------------------------------------------

THashCollection::THashCollection() = default;

// Items are freed without being unlinked. That works because an item's destructor does not touch
// its neighbours or the buckets.
THashCollection::~THashCollection() = default;

THashCollectionItem& THashCollection::GetItem(int index) const {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
    return *FItems[static_cast<size_t>(index)];
}

std::unique_ptr<THashCollectionItem> THashCollection::NewItem() {
    // Derived collections override this to supply their own item class. Add calls it, so all items
    // of one collection come from the same override.
    return std::make_unique<THashCollectionItem>();
}

THashCollectionItem& THashCollection::Add() {
    FItems.push_back(NewItem());
    THashCollectionItem& item = *FItems.back();
    // The collection must be set before AddToBucket, which does nothing for an item without one.
    item.FCollection = this;
    item.FIndex = Count() - 1;
    item.AddToBucket();
    return item;
}

void THashCollection::Delete(int index) {
    THashCollectionItem& item = GetItem(index);
    // Later items move down by one, so their stored indexes are lowered while the vector still has
    // its old layout.
    for (size_t i = static_cast<size_t>(index) + 1; i < FItems.size(); ++i)
        --FItems[i]->FIndex;
    // The erase below destroys the item, so it must be out of its chain by then or the neighbours
    // and the bucket would keep a dangling pointer.
    item.Unlink();
    FItems.erase(FItems.begin() + index);
}

void THashCollection::Clear() {
    FItems.clear();
    // The buckets hold plain pointers to the items just freed, so all of them are reset.
    FBuckets.fill(nullptr);
}

// Walks the one chain the name can be in. With "a=1" followed by "A=2" both keys sit in bucket 16,
// the second is nearer the head, and its index is returned.
int THashCollection::IndexOf(std::string_view name) const {
    for (const THashCollectionItem* item = FBuckets[HashName(name)]; item != nullptr; item = item->FNext)
        if (SameText(item->FName, name)) return item->FIndex;
    return -1;
}

// Only the order in the vector changes. The chains point at the items themselves, which stay where
// they are in memory when their owning pointers move.
void THashCollection::MoveItem(int from, int to) {
    if (to < 0 || to >= Count()) throw EListError(Format("List index out of bounds (%d)", to));
    auto first = FItems.begin();
    // Rotating by one position shifts the items in between. Moving 1 to 3 in A B C D E rotates B C
    // D into C D B and gives A C D B E.
    if (from < to)
        std::rotate(first + from, first + from + 1, first + to + 1);
    else
        std::rotate(first + to, first + from, first + from + 1);
    // Every item between the two positions moved by one: keep the stored indexes true.
    for (int i = std::min(from, to); i <= std::max(from, to); ++i)
        FItems[static_cast<size_t>(i)]->FIndex = i;
}

// ---- quoted names and values ----------------------------------------------------------------

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A byte that would end or garble the line. A tab is harmless and older files have them.
bool BreaksLine(char c) {
    // Without the unsigned cast, bytes from 0x80 up, as in UTF-8 text, could be negative and count
    // as control characters.
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7F;
}

// Decodes the quoted form; false for anything else. At least one escape is required, so a plain
// value that happens to sit between quotes ("Arial") is not the quoted form.
bool TryDecodeQuoted(std::string_view text, std::string& result) {
    // The size check comes first because a single quote character would otherwise be both the
    // opening and the closing one.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
    const std::string_view inner = text.substr(1, text.size() - 2);
    result.clear();
    bool escaped = false;
    for (size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        // A bare quote inside means the text was not written by EncodeIniText, which escapes every
        // inner quote.
        if (c == '"') return false;
        if (c != '\\') {
            result += c;
            continue;
        }
        if (i + 1 >= inner.size()) return false;
        const char next = inner[i + 1];
        if (next == '\\' || next == '"') {
            result += next;
            i += 1;
        } else if (next == 'x' && i + 3 < inner.size() && HexDigit(inner[i + 2]) >= 0 &&
                   HexDigit(inner[i + 3]) >= 0) {
            // Both digits are known to be valid here. In "a\x3Db" the digits 3 and D give 3 * 16 +
            // 13 = 61, the '=' character, so the result is a=b.
            result += static_cast<char>(HexDigit(inner[i + 2]) * 16 + HexDigit(inner[i + 3]));
            i += 3;
        } else {
            // "\n" and the like are not ours: an older file's "C:\new" stays as it stands.
            return false;
        }
        escaped = true;
    }
    return escaped;
}

} // namespace

// Whatever sets the quote flag also yields at least one escape below, which TryDecodeQuoted
// requires before it accepts the text. The key a=b becomes "a\x3Db", while the same text as a
// value is written unchanged.
std::string EncodeIniText(std::string_view text, bool isKey) {
    bool quote = std::any_of(text.begin(), text.end(), BreaksLine);
    // A key line must not read as a comment, a header or a key cut at its own '='.
    if (isKey && !text.empty() && (text[0] == ';' || text[0] == '[' || text.find('=') != text.npos))
        quote = true;
    // Text that would read back as the quoted form is quoted itself.
    std::string decoded;
    // The text "\x41" with its quotes would come back as the letter A, so it is written as
    // "\"\\x41\"".
    if (!quote && TryDecodeQuoted(text, decoded)) quote = true;
    if (!quote) return std::string(text);
    std::string result = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A tab does not cause quoting by itself, but it is escaped once the text is quoted for
        // another reason. A '=' in a key must become \x3D, since ParseLine cuts the line at the
        // first '=' before it decodes anything.
        if (c == '\\' || c == '"') {
            result += '\\';
            result += c;
        } else if (BreaksLine(c) || c == '\t' ||
                   (isKey && (c == '=' || (i == 0 && (c == ';' || c == '['))))) {
            result += Format("\\x%02X", static_cast<unsigned char>(c));
        } else {
            result += c;
        }
    }
    result += '"';
    return result;
}

std::string DecodeIniText(std::string_view text) {
    std::string decoded;
    // A failed decode may leave part of the text in decoded, so the original is returned in that
    // case.
    return TryDecodeQuoted(text, decoded) ? decoded : std::string(text);
}

// ---- THashIniSec ----------------------------------------------------------------------------

void THashIniSecItem::Assign(const THashCollectionItem& source) {
    THashCollectionItem::Assign(source);
    // The base call copies the name and relinks the item. The value is copied only when the source
    // is an INI item too, otherwise the present one stays.
    if (const auto* other = dynamic_cast<const THashIniSecItem*>(&source)) Value = other->Value;
}

// The static casts in GetItem, ParseLine and WriteString depend on each item being created here.
std::unique_ptr<THashCollectionItem> THashIniSec::NewItem() {
    return std::make_unique<THashIniSecItem>();
}

THashIniSecItem& THashIniSec::GetItem(int index) const {
    return static_cast<THashIniSecItem&>(THashCollection::GetItem(index));
}

// Adds an item without looking for an existing key, so repeated keys all stay in the section and
// the last one answers lookups. The line a=b=c gives the key a and the value b=c. Skipped lines
// are not stored, so they are absent when the section is written again.
void THashIniSec::ParseLine(std::string_view line, bool rawValues) {
    if (line.empty() || line[0] == ';') return;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    auto& item = static_cast<THashIniSecItem&>(Add());
    // The key is decoded even with rawValues set, to match SaveToLines, which encodes keys in both
    // modes.
    item.SetName(DecodeIniText(line.substr(0, eq)));
    const std::string_view value = line.substr(eq + 1);
    item.Value = rawValues ? std::string(value) : DecodeIniText(value);
}

void THashIniSec::ParseLines(const std::vector<std::string>& lines, bool rawValues) {
    for (const std::string& line : lines)
        ParseLine(line, rawValues);
}

// The pointer refers to an item the section owns and is valid until that item is deleted or the
// section is cleared or destroyed.
const THashIniSecItem* THashIniSec::Find(std::string_view key) const {
    const int index = IndexOf(key);
    return index < 0 ? nullptr : &GetItem(index);
}

std::string THashIniSec::ReadString(std::string_view key, const std::string& defaultValue) const {
    const THashIniSecItem* item = Find(key);
    // A key that is present with an empty value gives the empty string, not the default.
    return item != nullptr ? item->Value : defaultValue;
}

int32_t THashIniSec::ReadInteger(std::string_view key, int32_t defaultValue) const {
    const THashIniSecItem* item = Find(key);
    return item != nullptr ? StrToIntDef(item->Value, defaultValue) : defaultValue;
}

bool THashIniSec::ReadBool(std::string_view key, bool defaultValue) const {
    const THashIniSecItem* item = Find(key);
    // The default applies only to a missing key. An empty value is false, while any text other
    // than "0" is true, even "00" or "false".
    return item != nullptr ? !item->Value.empty() && item->Value != "0" : defaultValue;
}

void THashIniSec::WriteString(std::string_view key, const std::string& value) {
    // Among repeated keys only the one that lookups find is changed; the earlier ones keep their
    // values. A new key goes to the end of the section.
    const int index = IndexOf(key);
    if (index >= 0) {
        GetItem(index).Value = value;
        return;
    }
    auto& item = static_cast<THashIniSecItem&>(Add());
    item.SetName(std::string(key));
    item.Value = value;
}

void THashIniSec::WriteInteger(std::string_view key, int32_t value) {
    WriteString(key, std::to_string(value));
}

void THashIniSec::WriteBool(std::string_view key, bool value) {
    WriteString(key, value ? "1" : "0");
}

void THashIniSec::SaveToLines(std::vector<std::string>& lines) const {
    const bool rawValues = FOwner != nullptr && FOwner->GetOptions().RawValues;
    // The name is encoded without isKey, because a line that starts with '[' is taken as a header
    // whatever follows, so '=' needs no escape there.
    lines.push_back("[" + EncodeIniText(FName) + "]");
    for (int i = 0; i < Count(); ++i) {
        const THashIniSecItem& item = GetItem(i);
        // Raw values are written as they were read, unless the line could not hold them.
        const bool raw = rawValues && std::none_of(item.Value.begin(), item.Value.end(), BreaksLine);
        lines.push_back(EncodeIniText(item.GetName(), true) + "=" +
                        (raw ? item.Value : EncodeIniText(item.Value)));
    }
}

// ---- text lines -----------------------------------------------------------------------------

namespace {

// Calls onLine for every line of the text in buf (CR LF, LF or CR end a line; a leading UTF-8
// byte-order mark is dropped) until onLine returns false.
void ForEachLine(std::streambuf& buf, const std::function<bool(std::string_view)>& onLine) {
    using traits = std::char_traits<char>;
    std::string line;
    bool first = true;
    for (;;) {
        // Bytes are taken one at a time, so a line may span any number of refills of the
        // underlying buffer.
        const int c = buf.sbumpc();
        if (c == traits::eof()) {
            // The last line needs no line end. Text that does end in a line break gives no extra
            // empty line.
            if (!line.empty()) onLine(line);
            return;
        }
        if (c == '\r' || c == '\n') {
            // A CR LF pair counts as one line end. Without this the LF would produce an empty line
            // after each line.
            if (c == '\r' && buf.sgetc() == '\n') buf.sbumpc();
            first = false;
            // The view points into line, which is cleared and reused, so onLine must copy what it
            // wants to keep.
            if (!onLine(line)) return;
            line.clear();
            continue;
        }
        line += static_cast<char>(c);
        // The mark is looked for once, at the first three bytes of the text. A first line shorter
        // than that turns the check off at its line end.
        if (first && line.size() == 3) {
            first = false;
            if (line == "\xEF\xBB\xBF") line.clear();
        }
    }
}

// Feeds the lines of an INI text to a parser that opens sections at headers; onHeader gets the
// header's name as written, returns the section that takes the following lines (nullptr drops them)
// and may end the walk by clearing more.
struct TIniLineParser {
    std::function<THashIniSec*(std::string_view name, bool& more)> OnHeader;
    bool RawValues = false;
    THashIniSec* Current = nullptr;
    bool More = true;

    bool Line(std::string_view line) {
        if (line.empty()) return true;
        if (line[0] == '[') {
            // Nothing is trimmed: the name is the line without its first and last character.
            const std::string_view name =
                line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string_view();
            // Headers such as [] have no name and close the current section, so the lines below
            // them are dropped until the next named header. A blank after the bracket counts as
            // the last character: "[ab] " gives the name "ab]".
            Current = name.empty() ? nullptr : OnHeader(name, More);
            return More;
        }
        if (Current != nullptr) Current->ParseLine(line, RawValues);
        return true;
    }
};

class TStringStreamBuf : public std::streambuf {
public:
    // Only read: the get area is never written through.
    explicit TStringStreamBuf(std::string_view text) {
        // The text is not copied and must outlive this buffer. The base class underflow reports
        // end of file, so reading stops at the end of the text.
        char* data = const_cast<char*>(text.data());
        setg(data, data, data + text.size());
    }
};

} // namespace

std::vector<std::string> SplitTextLines(std::string_view text) {
    std::string copy(text);
    TStringStreamBuf buf(copy);
    std::vector<std::string> lines;
    ForEachLine(buf, [&](std::string_view line) {
        // Each line is copied because the view is only valid during the call.
        lines.emplace_back(line);
        return true;
    });
    return lines;
}

// ---- THashIniFile ---------------------------------------------------------------------------

namespace {

// A text file read through its descriptor. Opened without waiting and kept only when it is a regular
// file: a FIFO or a device in a settings file's place would hold every run at its first read. Such a
// file reads as empty, so its reader keeps its defaults, and standard error says why.
class TTextFileBuf : public std::streambuf {
public:
    explicit TTextFileBuf(const std::string& fileName) {
        // O_NONBLOCK matters for the open itself, which would otherwise wait on a FIFO until some
        // process opened it for writing.
        FHandle = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (FHandle < 0 && errno != ENXIO)
            throw EFOpenError(Format("Cannot open file \"%s\": %s", fileName.c_str(), std::strerror(errno)));
        struct stat st {};
        // The check uses the open descriptor, not the path, so it judges the very file that will
        // be read. An open that failed with ENXIO takes this branch as well.
        if (FHandle < 0 || ::fstat(FHandle, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (FHandle >= 0) ::close(FHandle);
            // With -1 here underflow reports end of file at once and the destructor closes
            // nothing.
            FHandle = -1;
            std::fprintf(stderr, "%s: not a regular file; its defaults are used instead\n", fileName.c_str());
            return;
        }
        const int flags = ::fcntl(FHandle, F_GETFL);
        // The flag was only needed for the open, so reads go back to the ordinary blocking mode.
        if (flags >= 0) ::fcntl(FHandle, F_SETFL, flags & ~O_NONBLOCK);
    }
    ~TTextFileBuf() override {
        if (FHandle >= 0) ::close(FHandle);
    }
    TTextFileBuf(const TTextFileBuf&) = delete;
    TTextFileBuf& operator=(const TTextFileBuf&) = delete;

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (FHandle < 0) return traits_type::eof();
        ssize_t n;
        // A read interrupted by a signal is repeated, so it does not pass for the end of the file.
        do {
            n = ::read(FHandle, FBuffer, sizeof FBuffer);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return traits_type::eof();
        // The get area covers just the n bytes received, which may be fewer than the buffer holds.
        setg(FBuffer, FBuffer, FBuffer + n);
        return traits_type::to_int_type(*gptr());
    }

private:
    int FHandle = -1;
    char FBuffer[16384];
};

} // namespace

THashIniFile::THashIniFile(const std::string& fileName, THashIniOptions options)
    : FFileName(fileName), FOptions(options) {
    // A missing file is not an error: the object starts empty and the first UpdateFile creates the
    // file. Loading leaves FDirty false, so an object that is only read writes nothing back.
    if (fileName.empty() || !FileExists(fileName)) return;
    TTextFileBuf file(fileName);
    TIniLineParser parser;
    parser.RawValues = FOptions.RawValues;
    parser.OnHeader = [this](std::string_view name, bool&) { return AddParsedSection(name); };
    ForEachLine(file, [&](std::string_view line) { return parser.Line(line); });
}

THashIniFile::THashIniFile(const std::string& fileName, std::string_view onlySection, THashIniOptions options)
    : FFileName(fileName), FOptions(options), FPartial(true) {
    if (fileName.empty() || !FileExists(fileName)) return;
    TTextFileBuf file(fileName);
    TIniLineParser parser;
    parser.RawValues = FOptions.RawValues;
    bool found = false;
    // With sections A, B and C and B wanted, A returns nullptr and its lines are dropped, B is
    // added, and the header of C ends the walk.
    parser.OnHeader = [&](std::string_view name, bool& more) -> THashIniSec* {
        if (found) {
            // The wanted section has ended: stop reading.
            more = false;
            return nullptr;
        }
        // The header is decoded before the comparison, so callers pass the plain name even when
        // the file holds the quoted form.
        const std::string decoded = DecodeIniText(name);
        if (!SameSectionName(decoded, onlySection)) return nullptr;
        found = true;
        return &AddSection(decoded);
    };
    ForEachLine(file, [&](std::string_view line) { return parser.Line(line); });
}

THashIniFile::~THashIniFile() {
    if (!FDirty || FFileName.empty() || FPartial) return;
    // A destructor must not raise, but a preset the user saved must not vanish without a word.
    try {
        // The inner handler reports the failure. The outer one stops anything else from leaving
        // the destructor, including an exception raised by the message box itself.
        try {
            UpdateFile();
        } catch (const std::exception& e) {
            ShowMessageBox(e.what(), MainCaption, miError);
        }
    } catch (...) {
    }
}

THashIniSec& THashIniFile::GetSection(int index) const {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
    return *FSections[static_cast<size_t>(index)];
}

void THashIniFile::Clear() {
    FSections.clear();
    // The empty state counts as a change, so a named and fully read file is written back without
    // sections.
    FDirty = true;
}

// Sections are held through pointers, so the reference stays valid while more are added, until
// Clear or destruction. The dirty flag is left to the callers, since loading comes through here
// too.
THashIniSec& THashIniFile::AddSection(std::string name) {
    FSections.push_back(std::make_unique<THashIniSec>(this, std::move(name)));
    return *FSections.back();
}

THashIniSec* THashIniFile::AddParsedSection(std::string_view encodedName) {
    return &AddSection(DecodeIniText(encodedName));
}

bool THashIniFile::SameSectionName(std::string_view a, std::string_view b) const {
    return FOptions.ExactSectionNames ? a == b : SameText(a, b);
}

// Adds to the sections already present and leaves the dirty flag as it is.
void THashIniFile::ParseLines(const std::vector<std::string>& lines) {
    TIniLineParser parser;
    parser.RawValues = FOptions.RawValues;
    parser.OnHeader = [this](std::string_view name, bool&) { return AddParsedSection(name); };
    for (const std::string& line : lines)
        parser.Line(line);
}

void THashIniFile::SaveToLines(std::vector<std::string>& lines) const {
    for (const auto& section : FSections)
        section->SaveToLines(lines);
}

// A linear search in which the first match wins, the opposite of keys, where the last of several
// equal names is found.
int THashIniFile::IndexOfSection(std::string_view name) const {
    for (size_t i = 0; i < FSections.size(); ++i)
        if (SameSectionName(FSections[i]->GetName(), name)) return static_cast<int>(i);
    return -1;
}

THashIniSec* THashIniFile::FindSection(std::string_view name) const {
    const int index = IndexOfSection(name);
    return index < 0 ? nullptr : FSections[static_cast<size_t>(index)].get();
}

std::string THashIniFile::ReadString(std::string_view section, std::string_view key,
                                     const std::string& defaultValue) const {
    const THashIniSec* sec = FindSection(section);
    const THashIniSecItem* item = sec != nullptr ? sec->Find(key) : nullptr;
    if (item != nullptr) return item->Value;
    // Strict mode is checked here only; ReadInteger and ReadBool return their default for anything
    // missing.
    if (FStrict) {
        // The views need not end in a zero byte, so their length is passed along with the pointer.
        if (sec == nullptr)
            throw EReadError(Format("INI section [%.*s] not found", int(section.size()), section.data()));
        throw EReadError(Format("INI key %.*s of section [%.*s] not found", int(key.size()), key.data(),
                                int(section.size()), section.data()));
    }
    return defaultValue;
}

int32_t THashIniFile::ReadInteger(std::string_view section, std::string_view key,
                                  int32_t defaultValue) const {
    const THashIniSec* sec = FindSection(section);
    return sec != nullptr ? sec->ReadInteger(key, defaultValue) : defaultValue;
}

bool THashIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    const THashIniSec* sec = FindSection(section);
    return sec != nullptr ? sec->ReadBool(key, defaultValue) : defaultValue;
}

THashIniSec& THashIniFile::SectionForWrite(std::string_view section) {
    // Set for each write, even one that stores the value already there.
    FDirty = true;
    THashIniSec* sec = FindSection(section);
    return sec != nullptr ? *sec : AddSection(std::string(section));
}

void THashIniFile::WriteString(std::string_view section, std::string_view key, const std::string& value) {
    SectionForWrite(section).WriteString(key, value);
}

void THashIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
    SectionForWrite(section).WriteInteger(key, value);
}

void THashIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    SectionForWrite(section).WriteBool(key, value);
}

bool THashIniFile::ValueExists(std::string_view section, std::string_view key) const {
    const THashIniSec* sec = FindSection(section);
    // A key with an empty value counts as existing.
    return sec != nullptr && sec->IndexOf(key) >= 0;
}

void THashIniFile::UpdateFile() {
    if (FFileName.empty()) throw EFCreateError("Cannot create a file without a name");
    // Writing back a partly read file would lose every other section.
    if (FPartial)
        throw EWriteError(Format("Only part of \"%s\" was read; it is not written back", FFileName.c_str()));
    TSafeFileStream file(FFileName);
    SaveToStream(file);
    // Commit comes only after all the text is written, and the dirty flag is cleared last, so an
    // exception in any earlier step leaves the object marked as unsaved.
    file.Commit();
    FDirty = false;
}

// The whole text is built in memory and written in one call. Every line gets CR LF, including the
// last.
void THashIniFile::SaveToStream(TStream& stream) const {
    std::vector<std::string> lines;
    SaveToLines(lines);
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void THashIniFile::LoadFromStream(TStream& stream) {
    // Only the part from the current position onward is read. With nothing left the sections stay
    // as they are.
    const int64_t size = stream.GetSize() - stream.GetPosition();
    if (size <= 0) return;
    std::string text(static_cast<size_t>(size), '\0');
    stream.ReadBuffer(text.data(), size);
    LoadFromText(text);
}

void THashIniFile::LoadFromText(std::string_view text) {
    // The parser reads straight from the caller's memory, while the sections keep their own
    // copies, so text may be released after the call.
    TStringStreamBuf buf(text);
    TIniLineParser parser;
    parser.RawValues = FOptions.RawValues;
    parser.OnHeader = [this](std::string_view name, bool&) { return AddParsedSection(name); };
    ForEachLine(buf, [&](std::string_view line) { return parser.Line(line); });
}

void THashIniFile::ReadSections(std::vector<std::string>& list) const {
    for (const auto& section : FSections)
        list.push_back(section->GetName());
}

// Lists the first matching section only, with repeated keys repeated. Names are appended to what
// list already holds, and a missing section leaves it unchanged.
void THashIniFile::ReadSection(std::string_view section, std::vector<std::string>& list) const {
    const THashIniSec* sec = FindSection(section);
    if (sec == nullptr) return;
    for (int i = 0; i < sec->Count(); ++i)
        list.push_back(sec->GetItem(i).GetName());
}

} // namespace vell
