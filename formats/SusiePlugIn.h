#pragma once
// The image plug-in host: shared libraries exporting the interface of formats/SusieApi.h decode
// further image formats. The host loads the libraries of a folder, keeps the image-import ones,
// builds the open dialog's filter text from the formats they announce, and decodes a file with the
// first plug-in that accepts it.
//
// Plug-ins run in the process, so where they come from matters: only from the folder the plug-in
// suite's settings name (key "Pellorin/Susie", group "Plug-in", value "Path") or, without one, the
// program's own folder; never from the working folder or a folder nobody configured. Calls into
// plug-ins are serialised, since the browser's loader thread decodes through the host as well.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "formats/SusieApi.h"
#include "raster/DIB.h"

namespace vell {

struct TSusiePlugInRecord {
    void* Handle = nullptr;
    std::string Path;
    std::string Version;
    std::string Description;
    // Upper-cased, joined with ";".
    std::string Masks;
    std::string Names;
    TSusieGetPluginInfo GetPluginInfo = nullptr;
    TSusieGetPictureInfo GetPictureInfo = nullptr;
    TSusieIsSupported IsSupported = nullptr;
    TSusieGetPicture GetPicture = nullptr;
    TSusieGetPicture GetPreview = nullptr;
};

class TSusiePlugIn {
public:
    TSusiePlugIn();
    // Unloads the plug-ins.
    virtual ~TSusiePlugIn();
    TSusiePlugIn(const TSusiePlugIn&) = delete;
    TSusiePlugIn& operator=(const TSusiePlugIn&) = delete;

    // Loads the libraries matching mask (a folder and a file pattern: ".../*.spi") and returns how
    // many it kept. A folder that is not the plug-in folder (PlugInFolder) loads nothing.
    virtual int32_t LoadPlugIns(const std::string& mask);
    virtual void UnloadPlugIns();
    // Decodes the file into bitmap with the first plug-in that accepts it. False without a bitmap,
    // when no plug-in accepts the file or what it returned is not a sound bitmap. Raises when the
    // first bytes cannot be read.
    virtual bool LoadFromFile(const std::string& fileName, TDIB* bitmap);

    int32_t Count() const;
    // A copy of plug-in index's record (nullptr handles outside the list).
    TSusiePlugInRecord GetPlugIn(int32_t index) const;
    // "name (MASK)|MASK" for every announced format, joined by "|".
    std::string GetFilter() const;

    // Called from the plug-ins' progress reports, inside the host's lock: it must not call the host.
    std::function<void(TSusiePlugIn* sender, int32_t num, int32_t denom)> OnProgress;

private:
    static int ProgressCallback(int num, int denom, intptr_t data);

    mutable std::mutex FLock;
    std::vector<TSusiePlugInRecord> FPlugIns;
    std::string FFilter;
};

// The graphic class of every plug-in format: decodes through SusiePlugIns; a file no plug-in accepts
// leaves it empty.
class TSusieGraphic : public TDIB {
public:
    TSusieGraphic();
    void LoadFromFile(const std::string& fileName) override;
};

// The one host of the program (made by InitSusiePlugIns).
extern std::unique_ptr<TSusiePlugIn> SusiePlugIns;

// The folder the plug-in suite's settings name ("" when none), and the program's own folder.
std::string ConfiguredPlugInFolder();
std::string ProgramFolder();
// The configured folder, else the program's folder; with a trailing "/".
std::string PlugInFolder();

// Creates SusiePlugIns and joins it to the file types (formats/FileTypes.h), once.
void InitSusiePlugIns();

} // namespace vell
