#include "services/SettingsStore.h"

#include "platform/LockFile.h"
#include "platform/StandardFolders.h"
#include "platform/Stream.h"
#include "services/SysUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <exception>
#include <filesystem>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vell {

namespace {

using ini::TText;
using ini::TValue;

// Subkeys of the registry layout are written with backslashes; groups use slashes.
TText KeyPath(const std::string& section, const std::string& ident) {
    std::string path = section;
    for (char& c : path)
        if (c == '\\') c = '/';
    if (!ident.empty()) path += '/' + ident;
    return ini::NormalizedKey(ini::FromUtf8(path));
}

// Text of a stored value; false when it is invalid (the default applies). A plain INI line holding a
// comma reads back as a list: join it again.
bool ValueText(const TValue& value, std::string& text) {
    switch (value.Kind) {
    case TValue::TKind::Invalid:
        return false;
    case TValue::TKind::Bytes:
        text = value.Bytes;
        return true;
    default: {
        TText shown;
        ini::ValueText(value, shown);
        text = ini::ToUtf8(shown);
        return true;
    }
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string StoreFileName(const char* application, const char* organization) {
    return UserConfigFolder() + '/' + organization + '/' + application + ".conf";
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

TSettingsStore::TSettingsStore(const char* application, const char* organization)
    : FFileName(StoreFileName(application, organization)) {
    ReadFile(FOriginal);
}

TSettingsStore::~TSettingsStore() {
    if (FAdded.empty() && FRemoved.empty() && FIfMissing.empty()) return;
    try {
        Flush();
    } catch (const std::exception&) {
        // Out of memory while writing: the file stays as it was.
    }
}

bool TSettingsStore::Exists() const {
    return PathExists(FFileName);
}

bool TSettingsStore::Exists(const char* application, const char* organization) {
    return PathExists(StoreFileName(application, organization));
}

std::string TSettingsStore::FileName() const {
    return FFileName;
}

const TValue* TSettingsStore::Find(const TText& key) const {
    if (key.empty()) return nullptr;
    if (const auto added = FAdded.find(key); added != FAdded.end()) return &added->second;
    if (FRemoved.count(key) == 0)
        if (const auto original = FOriginal.find(key); original != FOriginal.end()) return &original->second;
    const auto ifMissing = FIfMissing.find(key);
    return ifMissing != FIfMissing.end() ? &ifMissing->second : nullptr;
}

std::string TSettingsStore::ReadString(const std::string& section, const std::string& ident,
                                       const std::string& defaultValue) const {
    const TValue* value = Find(KeyPath(section, ident));
    std::string text;
    return value != nullptr && ValueText(*value, text) ? text : defaultValue;
}

int32_t TSettingsStore::ReadInteger(const std::string& section, const std::string& ident,
                                    int32_t defaultValue) const {
    const TValue* value = Find(KeyPath(section, ident));
    std::string text;
    if (value == nullptr || !ValueText(*value, text)) return defaultValue;
    return StrToIntDef(text, defaultValue);
}

bool TSettingsStore::ReadBool(const std::string& section, const std::string& ident, bool defaultValue) const {
    return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

std::vector<uint8_t> TSettingsStore::ReadBinary(const std::string& section, const std::string& ident) const {
    const TValue* value = Find(KeyPath(section, ident));
    std::string text;
    if (value == nullptr || !ValueText(*value, text)) return {};
    // A value copied over from an older key may already be raw bytes.
    if (value->Kind == TValue::TKind::Bytes) return {text.begin(), text.end()};
    if (text.size() % 2 != 0) return {};
    std::vector<uint8_t> result(text.size() / 2);
    for (size_t i = 0; i < result.size(); ++i) {
        const int hi = HexDigit(text[2 * i]);
        const int lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return {};
        result[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return result;
}

bool TSettingsStore::ValueExists(const std::string& section, const std::string& ident) const {
    return Find(KeyPath(section, ident)) != nullptr;
}

void TSettingsStore::WriteString(const std::string& section, const std::string& ident,
                                 const std::string& value) {
    const TText key = KeyPath(section, ident);
    if (key.empty()) return;
    FRemoved.erase(key);
    FAdded[key] = ini::TextValue(ini::FromUtf8(value));
}

void TSettingsStore::WriteIfMissing(const std::string& section, const std::string& ident,
                                    const std::string& value) {
    const TText key = KeyPath(section, ident);
    if (!key.empty()) FIfMissing[key] = ini::TextValue(ini::FromUtf8(value));
}

void TSettingsStore::WriteInteger(const std::string& section, const std::string& ident, int32_t value) {
    WriteString(section, ident, std::to_string(value));
}

void TSettingsStore::WriteBool(const std::string& section, const std::string& ident, bool value) {
    WriteString(section, ident, value ? "1" : "0");
}

void TSettingsStore::WriteBinary(const std::string& section, const std::string& ident,
                                 const std::vector<uint8_t>& value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(value.size() * 2);
    for (uint8_t b : value) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    WriteString(section, ident, text);
}

// A key goes with everything under it. Only keys known now are removed: a key another program adds
// meanwhile stays, as it does with the earlier builds.
void TSettingsStore::Remove(const TText& key) {
    if (key.empty()) {
        FAdded.clear();
        FIfMissing.clear();
        for (const auto& entry : FOriginal)
            FRemoved.insert(entry.first);
        return;
    }
    const TText prefix = key + u'/';
    const auto under = [&](const TText& name) { return name == key || name.compare(0, prefix.size(), prefix) == 0; };
    for (ini::TMap* pending : {&FAdded, &FIfMissing})
        for (auto it = pending->begin(); it != pending->end();)
            it = under(it->first) ? pending->erase(it) : std::next(it);
    for (const auto& entry : FOriginal)
        if (under(entry.first)) FRemoved.insert(entry.first);
}

void TSettingsStore::EraseSection(const std::string& section) {
    Remove(KeyPath(section, {}));
}

void TSettingsStore::DeleteValue(const std::string& section, const std::string& ident) {
    if (ident.empty()) return;
    const TText key = KeyPath(section, ident);
    if (!key.empty()) Remove(key);
}

std::vector<std::string> TSettingsStore::ValueNames(const std::string& path) const {
    return ChildNames(path, false);
}

std::vector<std::string> TSettingsStore::SubkeyNames(const std::string& path) const {
    return ChildNames(path, true);
}

std::vector<std::string> TSettingsStore::ChildNames(const std::string& path, bool groups) const {
    TText prefix = KeyPath(path, {});
    if (!prefix.empty()) prefix += u'/';
    std::set<TText> names;
    const auto take = [&](const TText& key) {
        if (key.compare(0, prefix.size(), prefix) != 0) return;
        const TText rest = key.substr(prefix.size());
        const size_t slash = rest.find(u'/');
        if (groups && slash != TText::npos)
            names.insert(rest.substr(0, slash));
        else if (!groups && slash == TText::npos)
            names.insert(rest);
    };
    for (const auto& entry : FOriginal)
        if (FAdded.count(entry.first) == 0 && FRemoved.count(entry.first) == 0) take(entry.first);
    for (const auto& entry : FAdded)
        take(entry.first);
    for (const auto& entry : FIfMissing)
        take(entry.first);
    std::vector<std::string> result;
    for (const TText& name : names)
        result.push_back(ini::ToUtf8(name));
    return result;
}

bool TSettingsStore::CopyValueFrom(const TSettingsStore& source, const std::string& sourceName,
                                   const std::string& destName) {
    const TValue* value = source.Find(KeyPath(sourceName, {}));
    const TText dest = KeyPath(destName, {});
    if (value == nullptr || dest.empty()) return false;
    TValue copy;
    switch (value->Kind) {
    case TValue::TKind::Text:
        copy = *value;
        break;
    case TValue::TKind::Number:
        // Whole numbers are carried over (they are written as their digits); true/false and
        // fractions are not.
        if (value->TypeId < 2 || value->TypeId > 5) return false;
        copy = ini::TextValue(value->Text);
        break;
    case TValue::TKind::TextList: {
        // A plain INI line with commas: keep it as the text it was.
        TText joined;
        ini::ValueText(*value, joined);
        copy = ini::TextValue(joined);
        break;
    }
    case TValue::TKind::Bytes:
        if (value->Bytes.empty()) return false;
        copy = *value;
        break;
    default:
        return false;
    }
    FRemoved.erase(dest);
    FAdded[dest] = std::move(copy);
    return true;
}

namespace {

// The file last read, with what it held, kept while it is unchanged: a run opens the store several times
// (the language, the settings, the script's limits) and the editor many times. Every writer replaces the
// file by renaming a new one over it, and an edit in place changes its times, so the same file, size
// and modification and change times mean the same text.
// The same file with the same size and modification time.
bool SameFileState(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

struct TReadCache {
    std::mutex Guard;
    std::string FileName; // empty until a file is kept
    struct stat State {};
    ini::TMap Map;

    bool Matches(const std::string& fileName, const struct stat& st) const {
        return !FileName.empty() && FileName == fileName && SameFileState(State, st) &&
               State.st_ctim.tv_sec == st.st_ctim.tv_sec && State.st_ctim.tv_nsec == st.st_ctim.tv_nsec;
    }
};

TReadCache& ReadCache() {
    static TReadCache* cache = new TReadCache; // used until the process ends
    return *cache;
}

// Said once a run for each such file: the store is opened many times.
bool NotRegularSettings(const std::string& fileName) {
    static std::mutex guard;
    static std::set<std::string> told;
    std::lock_guard<std::mutex> lock(guard);
    if (told.insert(fileName).second)
        std::fprintf(stderr, "%s: not a regular file; the default settings are used\n", fileName.c_str());
    return false;
}

} // namespace

bool TSettingsStore::ReadFile(ini::TMap& map) const {
    map.clear();
    // Opened without waiting: a FIFO in the file's place would hold every run at its first read. Only a
    // regular file is read; anything else leaves the defaults and is never written over.
    const int fd = ::open(FFileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENXIO) return NotRegularSettings(FFileName);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return NotRegularSettings(FFileName);
    }
    {
        TReadCache& cache = ReadCache();
        std::lock_guard<std::mutex> lock(cache.Guard);
        if (cache.Matches(FFileName, st)) {
            ::close(fd);
            map = cache.Map;
            return true;
        }
    }
    std::string data;
    char buffer[16384];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!ok) return false;
    // A line that is not understood is passed over, as the earlier builds pass it over.
    ini::Parse(data, map);
    // Kept only where the file was not changed while it was read.
    struct stat after {};
    if (::stat(FFileName.c_str(), &after) == 0 && SameFileState(after, st) &&
        static_cast<off_t>(data.size()) == st.st_size) {
        TReadCache& cache = ReadCache();
        std::lock_guard<std::mutex> lock(cache.Guard);
        cache.FileName = FFileName;
        cache.State = st;
        cache.Map = map;
    }
    return true;
}

// Through the program's safe file stream: a temporary file beside the store, synced and renamed over
// it, so a reader sees the old file or the new one, never part of one; a link to the store stays a link
// and an existing file keeps its permissions.
bool TSettingsStore::WriteFile(const ini::TMap& map) const {
    const std::string data = ini::Serialize(map);
    try {
        TSafeFileStream file(FFileName);
        file.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
        file.Commit();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TSettingsStore::Flush() {
    if (FAdded.empty() && FRemoved.empty() && FIfMissing.empty()) {
        ini::TMap map;
        if (!ReadFile(map)) return false;
        FOriginal = std::move(map);
        return true;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(FFileName).parent_path(), ec);
    if (ec) return false;
    // The earlier builds' lock: held while the file is read again and replaced.
    TLockFile lock(FFileName + ".lock");
    if (!lock.TryLock(10000)) return false;
    ini::TMap fresh;
    // A file that exists but cannot be read is never replaced: its values would be lost.
    if (!ReadFile(fresh)) return false;
    ini::TMap merged = fresh;
    for (const TText& key : FRemoved)
        merged.erase(key);
    for (const auto& [key, value] : FAdded)
        merged[key] = value;
    for (const auto& [key, value] : FIfMissing)
        merged.emplace(key, value);
    if (merged != fresh && !WriteFile(merged)) {
        FOriginal = std::move(fresh);
        return false;
    }
    FOriginal = std::move(merged);
    FAdded.clear();
    FRemoved.clear();
    FIfMissing.clear();
    return true;
}

} // namespace vell
