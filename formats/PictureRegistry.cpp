/*
 * Keeps one process-wide table from a normalised extension to a description and a factory for
 * graphics. Each function that reads or changes the table locks its mutex and passes the extension
 * through NormalizeFileTypeKey, so registering and looking up agree on the key.
 * LoadPictureFromFile cuts the extension off the name, has CreateGraphicForExt build the object,
 * and lets that object load the file.
 */
#include "formats/PictureRegistry.h"

#include <map>
#include <mutex>

#include "document/FileRegistry.h"

namespace vell {

namespace {

struct TPictureFormat {
    std::string Description;
    TGraphicFactory Factory;
};

struct TPictureRegistry {
    std::mutex Lock;
    std::map<std::string, TPictureFormat> Formats;
};

// Built on the first call, so a registration made during static initialisation finds the table
// ready.
TPictureRegistry& Registry() {
    static TPictureRegistry registry;
    return registry;
}

} // namespace

void RegisterFileFormat(const std::string& ext, const std::string& description, TGraphicFactory factory) {
    TPictureRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    r.Formats[NormalizeFileTypeKey(ext)] = TPictureFormat{description, std::move(factory)};
}

void UnregisterFileFormat(const std::string& ext) {
    TPictureRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    r.Formats.erase(NormalizeFileTypeKey(ext));
}

bool FileFormatRegistered(const std::string& ext) {
    TPictureRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    return r.Formats.count(NormalizeFileTypeKey(ext)) != 0;
}

std::string FileFormatDescription(const std::string& ext) {
    TPictureRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    auto it = r.Formats.find(NormalizeFileTypeKey(ext));
    return it == r.Formats.end() ? std::string() : it->second.Description;
}

std::unique_ptr<TGraphic> CreateGraphicForExt(const std::string& ext) {
    // A copy, so another thread may replace or erase the entry while the factory runs.
    TGraphicFactory factory;
    {
        TPictureRegistry& r = Registry();
        std::lock_guard<std::mutex> guard(r.Lock);
        auto it = r.Formats.find(NormalizeFileTypeKey(ext));
        if (it != r.Formats.end()) factory = it->second.Factory;
    }
    // Made outside the lock: a class may look the registry up while it is built.
    return factory ? factory() : nullptr;
}

std::unique_ptr<TGraphic> LoadPictureFromFile(const std::string& fileName) {
    const size_t slash = fileName.find_last_of('/');
    const size_t dot = fileName.find_last_of('.');
    std::unique_ptr<TGraphic> graphic;
    // A dot counts only after the last slash: "/a.b/file" has no extension, "/a/x.png" gives
    // ".png".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        graphic = CreateGraphicForExt(fileName.substr(dot));
    // Also reached when a registered factory is empty or returns nullptr.
    if (!graphic) RaiseUnknownFormat();
    graphic->LoadFromFile(fileName);
    return graphic;
}

} // namespace vell
