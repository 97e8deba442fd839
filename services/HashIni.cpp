#include "services/HashIni.h"

#include "platform/Exceptions.h"
#include "platform/StrFormat.h"
#include "services/SysUtils.h"

#include <algorithm>
#include <fstream>
#include <functional>

namespace vell {

uint8_t HashName(std::string_view name) {
    const size_t len = name.size();
    uint32_t h = static_cast<uint32_t>(len) << 4;
    if (len >= 2) {
        auto lower = [](char c) { return static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); };
        h += lower(name[len - 2]) + lower(name[0]);
    }
    return static_cast<uint8_t>(h);
}

// ---- THashCollectionItem --------------------------------------------------------------------

void THashCollectionItem::SetName(const std::string& name) {
    if (name == FName) return;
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
    if (FPrev != nullptr)
        FPrev->FNext = FNext;
    else if (FCollection->FBuckets[FBucket] == this)
        FCollection->FBuckets[FBucket] = FNext;
    if (FNext != nullptr) FNext->FPrev = FPrev;
    FPrev = nullptr;
    FNext = nullptr;
}

// ---- THashCollection ------------------------------------------------------------------------

THashCollection::THashCollection() = default;

THashCollection::~THashCollection() = default;

THashCollectionItem& THashCollection::GetItem(int index) const {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
    return *FItems[static_cast<size_t>(index)];
}

std::unique_ptr<THashCollectionItem> THashCollection::NewItem() {
    return std::make_unique<THashCollectionItem>();
}

THashCollectionItem& THashCollection::Add() {
    FItems.push_back(NewItem());
    THashCollectionItem& item = *FItems.back();
    item.FCollection = this;
    item.FIndex = Count() - 1;
    item.AddToBucket();
    return item;
}

void THashCollection::Delete(int index) {
    THashCollectionItem& item = GetItem(index);
    for (size_t i = static_cast<size_t>(index) + 1; i < FItems.size(); ++i)
        --FItems[i]->FIndex;
    item.Unlink();
    FItems.erase(FItems.begin() + index);
}

void THashCollection::Clear() {
    FItems.clear();
    FBuckets.fill(nullptr);
}

int THashCollection::IndexOf(std::string_view name) const {
    for (const THashCollectionItem* item = FBuckets[HashName(name)]; item != nullptr; item = item->FNext)
        if (SameText(item->FName, name)) return item->FIndex;
    return -1;
}

void THashCollection::MoveItem(int from, int to) {
    if (to < 0 || to >= Count()) throw EListError(Format("List index out of bounds (%d)", to));
    auto first = FItems.begin();
    if (from < to)
        std::rotate(first + from, first + from + 1, first + to + 1);
    else
        std::rotate(first + to, first + from, first + from + 1);
    // Every item between the two positions moved by one: keep the stored indexes true.
    for (int i = std::min(from, to); i <= std::max(from, to); ++i)
        FItems[static_cast<size_t>(i)]->FIndex = i;
}

// ---- THashIniSec ----------------------------------------------------------------------------

void THashIniSecItem::Assign(const THashCollectionItem& source) {
    THashCollectionItem::Assign(source);
    if (const auto* other = dynamic_cast<const THashIniSecItem*>(&source)) Value = other->Value;
}

std::unique_ptr<THashCollectionItem> THashIniSec::NewItem() {
    return std::make_unique<THashIniSecItem>();
}

THashIniSecItem& THashIniSec::GetItem(int index) const {
    return static_cast<THashIniSecItem&>(THashCollection::GetItem(index));
}

void THashIniSec::ParseLine(std::string_view line) {
    if (line.empty() || line[0] == ';') return;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    auto& item = static_cast<THashIniSecItem&>(Add());
    item.SetName(std::string(line.substr(0, eq)));
    item.Value.assign(line.substr(eq + 1));
}

void THashIniSec::ParseLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        ParseLine(line);
}

const THashIniSecItem* THashIniSec::Find(std::string_view key) const {
    const int index = IndexOf(key);
    return index < 0 ? nullptr : &GetItem(index);
}

std::string THashIniSec::ReadString(std::string_view key, const std::string& defaultValue) const {
    const THashIniSecItem* item = Find(key);
    return item != nullptr ? item->Value : defaultValue;
}

int32_t THashIniSec::ReadInteger(std::string_view key, int32_t defaultValue) const {
    const THashIniSecItem* item = Find(key);
    return item != nullptr ? StrToIntDef(item->Value, defaultValue) : defaultValue;
}

bool THashIniSec::ReadBool(std::string_view key, bool defaultValue) const {
    const THashIniSecItem* item = Find(key);
    return item != nullptr ? !item->Value.empty() && item->Value != "0" : defaultValue;
}

void THashIniSec::WriteString(std::string_view key, const std::string& value) {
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
    lines.push_back("[" + FName + "]");
    for (int i = 0; i < Count(); ++i) {
        const THashIniSecItem& item = GetItem(i);
        lines.push_back(item.GetName() + "=" + item.Value);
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
        const int c = buf.sbumpc();
        if (c == traits::eof()) {
            if (!line.empty()) onLine(line);
            return;
        }
        if (c == '\r' || c == '\n') {
            if (c == '\r' && buf.sgetc() == '\n') buf.sbumpc();
            first = false;
            if (!onLine(line)) return;
            line.clear();
            continue;
        }
        line += static_cast<char>(c);
        if (first && line.size() == 3) {
            first = false;
            if (line == "\xEF\xBB\xBF") line.clear();
        }
    }
}

// Feeds the lines of an INI text to a parser that opens sections at headers; onHeader returns the
// section that takes the following lines (nullptr drops them) and may end the walk by clearing more.
struct TIniLineParser {
    std::function<THashIniSec*(std::string_view name, bool& more)> OnHeader;
    THashIniSec* Current = nullptr;
    bool More = true;

    bool Line(std::string_view line) {
        if (line.empty()) return true;
        if (line[0] == '[') {
            // Nothing is trimmed: the name is the line without its first and last character.
            const std::string_view name =
                line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string_view();
            Current = name.empty() ? nullptr : OnHeader(name, More);
            return More;
        }
        if (Current != nullptr) Current->ParseLine(line);
        return true;
    }
};

class TStringStreamBuf : public std::streambuf {
public:
    explicit TStringStreamBuf(std::string& text) {
        setg(text.data(), text.data(), text.data() + text.size());
    }
};

} // namespace

std::vector<std::string> SplitTextLines(std::string_view text) {
    std::string copy(text);
    TStringStreamBuf buf(copy);
    std::vector<std::string> lines;
    ForEachLine(buf, [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
    return lines;
}

// ---- THashIniFile ---------------------------------------------------------------------------

namespace {

std::filebuf OpenTextFile(const std::string& fileName) {
    std::filebuf file;
    if (file.open(fileName, std::ios::in | std::ios::binary) == nullptr)
        throw EFOpenError(Format("Cannot open file \"%s\"", fileName.c_str()));
    return file;
}

} // namespace

THashIniFile::THashIniFile(const std::string& fileName) : FFileName(fileName) {
    if (fileName.empty() || !FileExists(fileName)) return;
    std::filebuf file = OpenTextFile(fileName);
    TIniLineParser parser;
    parser.OnHeader = [this](std::string_view name, bool&) { return &AddSection(std::string(name)); };
    ForEachLine(file, [&](std::string_view line) { return parser.Line(line); });
}

THashIniFile::THashIniFile(const std::string& fileName, std::string_view onlySection)
    : FFileName(fileName), FPartial(true) {
    if (fileName.empty() || !FileExists(fileName)) return;
    std::filebuf file = OpenTextFile(fileName);
    TIniLineParser parser;
    bool found = false;
    parser.OnHeader = [&](std::string_view name, bool& more) -> THashIniSec* {
        if (found) {
            // The wanted section has ended: stop reading.
            more = false;
            return nullptr;
        }
        if (!SameText(name, onlySection)) return nullptr;
        found = true;
        return &AddSection(std::string(name));
    };
    ForEachLine(file, [&](std::string_view line) { return parser.Line(line); });
}

THashIniFile::~THashIniFile() {
    if (FDirty && !FFileName.empty() && !FPartial) {
        try {
            UpdateFile();
        } catch (...) {
            // A destructor must not throw; callers that care call UpdateFile themselves.
        }
    }
}

THashIniSec& THashIniFile::GetSection(int index) const {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
    return *FSections[static_cast<size_t>(index)];
}

void THashIniFile::Clear() {
    FSections.clear();
    FDirty = true;
}

THashIniSec& THashIniFile::AddSection(std::string name) {
    FSections.push_back(std::make_unique<THashIniSec>(this, std::move(name)));
    return *FSections.back();
}

void THashIniFile::ParseLines(const std::vector<std::string>& lines) {
    TIniLineParser parser;
    parser.OnHeader = [this](std::string_view name, bool&) { return &AddSection(std::string(name)); };
    for (const std::string& line : lines)
        parser.Line(line);
}

void THashIniFile::SaveToLines(std::vector<std::string>& lines) const {
    for (const auto& section : FSections)
        section->SaveToLines(lines);
}

int THashIniFile::IndexOfSection(std::string_view name) const {
    for (size_t i = 0; i < FSections.size(); ++i)
        if (SameText(FSections[i]->GetName(), name)) return static_cast<int>(i);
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
    if (FStrict) {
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
    return sec != nullptr && sec->IndexOf(key) >= 0;
}

void THashIniFile::UpdateFile() {
    if (FFileName.empty()) throw EFCreateError("Cannot create a file without a name");
    // Writing back a partly read file would lose every other section.
    if (FPartial)
        throw EWriteError(Format("Only part of \"%s\" was read; it is not written back", FFileName.c_str()));
    TSafeFileStream file(FFileName);
    SaveToStream(file);
    file.Commit();
    FDirty = false;
}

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
    const int64_t size = stream.GetSize() - stream.GetPosition();
    if (size <= 0) return;
    std::string text(static_cast<size_t>(size), '\0');
    stream.ReadBuffer(text.data(), size);
    TStringStreamBuf buf(text);
    TIniLineParser parser;
    parser.OnHeader = [this](std::string_view name, bool&) { return &AddSection(std::string(name)); };
    ForEachLine(buf, [&](std::string_view line) { return parser.Line(line); });
}

void THashIniFile::ReadSections(std::vector<std::string>& list) const {
    for (const auto& section : FSections)
        list.push_back(section->GetName());
}

void THashIniFile::ReadSection(std::string_view section, std::vector<std::string>& list) const {
    const THashIniSec* sec = FindSection(section);
    if (sec == nullptr) return;
    for (int i = 0; i < sec->Count(); ++i)
        list.push_back(sec->GetItem(i).GetName());
}

} // namespace vell
