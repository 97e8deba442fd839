#pragma once
// The file types the programs know: detection of a file's type from its first bytes, the list of
// types every open, save and batch dialog takes its filters from (the built-in types, then the
// formats of the image plug-ins), and the shared drawing resources made at start-up (the hatch
// pattern and the font names).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "formats/PictureRegistry.h"

namespace vell {

class TDIBSurface;

// The type of a file as its extension with the dot, lower case: by signature (GIF, PNG, JPEG, TIFF,
// BMP, native), else by the file name's extension ("" when it has none). Raises EFOpenError when the
// file cannot be opened.
std::string DetectImageType(const std::string& fileName);
// The same decision on the first bytes already read (missing bytes count as 0).
std::string DetectImageTypeFromBytes(const uint8_t* head, size_t size, const std::string& fileName);
// "The file is empty." for a regular file of no bytes, where every reader would say something of its own
// about a header it cannot find; "" for any other file.
std::string EmptyFileRefusal(const std::string& fileName);

class TVellFileFilter {
public:
    TVellFileFilter(std::string description, std::vector<std::string> masks, bool plugIn, bool openable,
                    bool builtIn);

    // The display name followed by its masks: "JPEG (*.jpg; *.jpeg)".
    std::string Description;
    bool Openable = true;
    bool BuiltIn = false;
    bool PlugIn = false;
    // Each "*." and an extension, in the order given.
    std::vector<std::string> Masks;

    // The masks joined with ";".
    std::string GetMasks() const;
};

// Owns its filters. Thread-safe: the browser's loader thread looks types up while the main thread may
// add plug-in formats.
class TVellFileFilterList {
public:
    // The list with the 12 built-in types.
    TVellFileFilterList();
    // Unregisters the plug-in graphic class when a plug-in filter was added.
    ~TVellFileFilterList();
    TVellFileFilterList(const TVellFileFilterList&) = delete;
    TVellFileFilterList& operator=(const TVellFileFilterList&) = delete;

    int32_t Count() const;
    // masks: ";"-separated. Keeps the masks that begin with "*." and that no filter owns yet; adds
    // nothing when none is left. Plug-in masks are registered for the plug-in graphic class.
    void AddFilter(const std::string& displayName, const std::string& masks, bool plugIn, bool openable,
                   bool builtIn);
    // nullptr outside the list. The filter stays owned by the list.
    const TVellFileFilter* GetFilter(int32_t index) const;
    // ".png", "*.png" or "*.PNG": index of the first filter owning it, -1 when none.
    int32_t IndexOfExt(const std::string& ext) const;
    std::string GetOpenFilter() const;
    std::string GetSaveFilter() const;
    std::string GetBatchFilter() const;
    bool HasFilterOfKind(bool plugIn) const;
    void Clear();

private:
    int32_t IndexOfExtLocked(const std::string& ext) const;
    // Pairs of "description|masks" and all masks, over the openable filters except skipAvi's AVI.
    void CollectOpenable(bool skipAvi, std::string& pairs, std::string& masks) const;

    mutable std::mutex FLock;
    std::vector<std::unique_ptr<TVellFileFilter>> FItems;
};

// The image plug-in host joins the file types through this link when it exists: LoadPlugIns loads the
// libraries matching a mask and returns the host's filter text ("name (masks)|masks|..."), and
// GraphicFactory makes the graphic that reads a plug-in type.
struct TPlugInHostLink {
    std::function<std::string(const std::string& mask)> LoadPlugIns;
    std::function<void()> UnloadPlugIns;
    TGraphicFactory GraphicFactory;
};
void SetPlugInHostLink(TPlugInHostLink link);

// Adds the formats of a plug-in filter text to list (items of "|"-separated pairs; masks with "*.*"
// skipped).
void AddPlugInFilters(TVellFileFilterList& list, const std::string& filterText);

// Made by InitFileTypes, freed by DoneFileTypes.
extern std::unique_ptr<TVellFileFilterList> FileFilterList;
// 32 x 32 at 1 bit, white diagonal lines every fourth pixel on black; fills transparent areas.
extern std::unique_ptr<TDIBSurface> HatchPattern;
// The plug-in folder with its separator and "*.spi"; empty while no plug-ins were looked for.
extern std::string SusiePlugInMask;
// The sorted names of the screen's scalable fonts, vertical faces included (made by InitGraphicClasses,
// formats/GraphicClasses.h).
extern std::vector<std::string> FontNameList;

// The hatch pattern, the filter list and the plug-ins (when the setting Susie is on).
void InitFileTypes();
void DoneFileTypes();

} // namespace vell
