#pragma once
// The named images of one script run: ordinary documents changed directly, without history or window.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "document/FrameList.h"
#include "raster/SaveOption.h"

namespace vell {

class TScriptImageManager;

class TScriptImage {
public:
    TScriptImage(TScriptImageManager* owner, std::string name);
    TScriptImageManager* Owner = nullptr; // not owned
    int32_t CurrentFrame = 0;
    int32_t CurrentLayer = 0;
    std::unique_ptr<TFrameList> Document;
    std::string Name;
    // What the load found (GIF loop and comment, interlace, ...); a save starts from it.
    TSaveOption Options;

private:
    friend class TScriptImageManager;
    // What the manager's total counts of this image, and whether it may have changed since.
    int64_t FCountedBytes = 0;
    bool FTouched = false;
};

class TScriptImageManager {
public:
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    TScriptImage* Item(int32_t index) const { return FItems[static_cast<size_t>(index)].get(); }
    // Case-insensitive; nullptr when absent.
    TScriptImage* Find(const std::string& name) const;
    TScriptImage* Add(const std::string& name);
    void Remove(TScriptImage* image);
    void Clear();
    // The pixel memory the images hold: every pixel image of every frame (layers, alpha planes, masks,
    // composite, selection) at the bytes it takes at its depth, an image that surfaces share counted once.
    // Every command reaches its images through Find or Add, so only the images found or added by the
    // command under way are counted again.
    int64_t PixelBytes() const;
    // The command is over: the images it found are no longer counted again. Called after the count that
    // follows a command that may change images; a command that cannot is over without one.
    void EndCommand();
    // What all images of a run may hold together: [Common] ScriptImageLimitMB, read when a run starts.
    int64_t MaxPixelBytes = int64_t(4) << 30;
    // The bytes a new image of that size and depth holds by the same count (one layer, shown by the
    // composite without a copy, and the selection).
    static int64_t NewImageBytes(int32_t width, int32_t height, int32_t depth);

private:
    void Touch(TScriptImage* image) const;

    std::vector<std::unique_ptr<TScriptImage>> FItems;
    // By name in lower case.
    std::unordered_map<std::string, TScriptImage*> FByName;
    // The images found or added by the command under way, and the total PixelBytes counted.
    mutable std::vector<TScriptImage*> FTouched;
    mutable int64_t FPixelBytes = 0;
};

} // namespace vell
