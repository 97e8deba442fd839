/*
 * Maps normalised file type keys to callable readers and writers, held in one process-wide
 * registry behind a single mutex. Registration stores or erases an entry under the lock. A read or
 * write copies its entry out under the lock, throws when the copy is empty, and runs it after the
 * lock is released. Type detection follows the same copy-then-call path and falls back to the file
 * name's extension when no detector is set.
 */
#include "document/FileRegistry.h"

#include <map>
#include <mutex>

#include "services/Lang.h"

namespace vell {

namespace {

// Lock guards the detector and all three maps. It isn't recursive, so no function holding it may
// call another one here that takes it.
struct TRegistry {
    std::mutex Lock;
    TFileTypeDetector Detector;
    std::map<std::string, TDocumentReader> DocumentReaders;
    std::map<std::string, TImageReader> ImageReaders;
    std::map<std::string, TFrameWriter> FrameWriters;
};

// Built on first use, which C++ makes thread-safe, so a registration during static initialisation
// already finds it constructed.
TRegistry& Registry() {
    static TRegistry registry;
    return registry;
}

template <typename TMap, typename TFunc> void SetEntry(TMap& map, const std::string& ext, TFunc func) {
    std::lock_guard<std::mutex> guard(Registry().Lock);
    const std::string key = NormalizeFileTypeKey(ext);
    if (func)
        map[key] = std::move(func);
    else
        map.erase(key);
}

// A copy taken under the lock, so a call never runs while the registry is locked.
template <typename TMap> typename TMap::mapped_type GetEntry(TMap& map, const std::string& ext) {
    std::lock_guard<std::mutex> guard(Registry().Lock);
    auto it = map.find(NormalizeFileTypeKey(ext));
    // A missing key gives an empty function, which tests false; the Has functions and RequireEntry
    // rely on that.
    return it == map.end() ? typename TMap::mapped_type{} : it->second;
}

template <typename TMap> typename TMap::mapped_type RequireEntry(TMap& map, const std::string& ext) {
    auto func = GetEntry(map, ext);
    if (!func) RaiseUnknownFormat();
    return func;
}

// Independent of the locale: bytes outside A to Z, including those of multi-byte characters, pass
// unchanged.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string UnknownFormatMessage() {
    // Falls back to the fixed text both without a language manager and when its entry is empty.
    if (LangManager) {
        std::string text = LangManager->GetText("Message", "UnknownFormat");
        if (!text.empty()) return text;
    }
    return "Unknown format";
}

void RaiseUnknownFormat() {
    throw EUnknownFormat(UnknownFormatMessage());
}

std::string NormalizeFileTypeKey(const std::string& ext) {
    // At most one "*" and then one "." are skipped: "*.PNG" gives start 2 and "png", while "..png"
    // keeps its second dot. "*" alone gives an empty key.
    size_t start = 0;
    if (start < ext.size() && ext[start] == '*') ++start;
    if (start < ext.size() && ext[start] == '.') ++start;
    std::string key = ext.substr(start);
    for (char& c : key)
        c = LowerAscii(c);
    return key;
}

void RegisterFileTypeDetector(TFileTypeDetector detector) {
    std::lock_guard<std::mutex> guard(Registry().Lock);
    Registry().Detector = std::move(detector);
}

void RegisterDocumentReader(const std::string& ext, TDocumentReader reader) {
    SetEntry(Registry().DocumentReaders, ext, std::move(reader));
}

void RegisterImageReader(const std::string& ext, TImageReader reader) {
    SetEntry(Registry().ImageReaders, ext, std::move(reader));
}

void RegisterFrameWriter(const std::string& ext, TFrameWriter writer) {
    SetEntry(Registry().FrameWriters, ext, std::move(writer));
}

void ClearFileRegistry() {
    std::lock_guard<std::mutex> guard(Registry().Lock);
    Registry().Detector = nullptr;
    Registry().DocumentReaders.clear();
    Registry().ImageReaders.clear();
    Registry().FrameWriters.clear();
}

bool HasDocumentReader(const std::string& ext) {
    return bool(GetEntry(Registry().DocumentReaders, ext));
}
bool HasImageReader(const std::string& ext) {
    return bool(GetEntry(Registry().ImageReaders, ext));
}
bool HasFrameWriter(const std::string& ext) {
    return bool(GetEntry(Registry().FrameWriters, ext));
}

std::string DetectFileType(const std::string& fileName) {
    TFileTypeDetector detector;
    {
        // The inner block ends the lock before the detector runs, so the detector may itself use
        // the registry.
        std::lock_guard<std::mutex> guard(Registry().Lock);
        detector = Registry().Detector;
    }
    if (detector) return detector(fileName);
    // The extension of the last path element only: a dot in a folder name is no extension.
    const size_t slash = fileName.find_last_of('/');
    const size_t dot = fileName.find_last_of('.');
    // "pics.old/readme" has its last dot at 4 and its slash at 8, so it has no type; "a/b.PNG"
    // yields ".png", and "name." an empty string.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    const std::string key = NormalizeFileTypeKey(fileName.substr(dot));
    return key.empty() ? std::string() : "." + key;
}

void ReadDocumentFile(const std::string& ext, TFrameList& doc, const std::string& fileName,
                      TSaveOption& options, const TFrameLoadedEvent& onFrame, bool pick) {
    // The copied function is a temporary that lives until the call returns, so removing the
    // registration meanwhile doesn't affect it.
    RequireEntry(Registry().DocumentReaders, ext)(doc, fileName, options, onFrame, pick);
}

TLayerImage ReadImageFile(const std::string& ext, const std::string& fileName, TSaveOption& options,
                          bool pick) {
    return RequireEntry(Registry().ImageReaders, ext)(fileName, options, pick);
}

bool WriteFrameFile(TFrame& frame, const std::string& fileName, const std::string& ext,
                    TFrameSaveParams& params) {
    // The writer receives ext as the caller spelled it; only the lookup uses the normalised key.
    return RequireEntry(Registry().FrameWriters, ext)(frame, fileName, ext, params);
}

bool IsFrameSaveType(const std::string& ext) {
    // A fixed list in key form, independent of what is registered.
    static const char* const types[] = {"vel", "bmp",  "dib", "ico",  "cur", "tga",
                                        "tif", "tiff", "jpg", "jpeg", "gif", "png"};
    const std::string key = NormalizeFileTypeKey(ext);
    for (const char* type : types)
        if (key == type) return true;
    return false;
}

} // namespace vell
