#pragma once
// The browser's thumbnails: one per listed file, loaded and scaled for the cell once (so drawing is a
// 1:1 copy), the rules of that scaling, the animation step and the list that keeps thumbnails across
// rescans while their files are unchanged (the folder walk is FolderScan.h).
#include "browser/FolderScan.h"

#include <QImage>
#include <QRect>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QPainter;

namespace vell {

// What a load depends on; the loader takes a copy for each item.
struct TThumbLoadParams {
    int32_t Size = 80;
    bool HighQuality = true;
    bool ZoomSmall = true;
    bool ZoomSmallPixelPerfect = false;
    // The list's animation flag.
    bool Animation = false;
    // KB: larger animated files are read as one frame.
    int32_t AnimeMax = 500;
    bool Detail = false;
    // MB of pixel memory one load may hold at once (raster/DecodeBudget.h).
    int32_t MemoryMax = 256;

    // Everything that changes the pixels of a loaded thumbnail.
    bool SameScaling(const TThumbLoadParams& other) const {
        return Size == other.Size && HighQuality == other.HighQuality && ZoomSmall == other.ZoomSmall &&
               ZoomSmallPixelPerfect == other.ZoomSmallPixelPerfect;
    }
};

// The factor an image of w x h takes to fit a cell of side size.
double CellScale(int32_t w, int32_t h, int32_t size, bool zoomSmall, bool pixelPerfect);
// w x h times factor, halves to even, never below 1 pixel a side.
void ScaledSize(int32_t w, int32_t h, double factor, int32_t& outW, int32_t& outH);

class TThumbList;

class TThumbnail {
public:
    TThumbnail(TThumbList* owner, std::string path) : Owner(owner), Path(std::move(path)) {}
    TThumbnail(const TThumbnail&) = delete;
    TThumbnail& operator=(const TThumbnail&) = delete;

    TThumbList* Owner;
    // The identity of the thumbnail.
    const std::string Path;
    // Scaled for the cell; empty while not loaded.
    std::vector<QImage> Frames;
    // Milliseconds per frame; a first delay of -1 marks a multi-frame file of which one frame was read.
    std::vector<int32_t> Delays;
    int32_t Width = 0;
    int32_t Height = 0;
    int64_t FileSize = 0;
    // Modification time, milliseconds since the epoch; 0 unknown.
    int64_t Date = 0;
    int32_t Bpp = 0;
    int32_t FrameCount = 0;
    int32_t CurrentFrame = 0;
    int32_t RemainingDelay = 0;
    bool Selected = false;
    // A load was tried with these scaling values (whether or not it gave frames).
    bool Tried = false;
    TThumbLoadParams TriedWith;
    // The budget in MB that the last load went past (the cell shows the hatch), 0 when it did not.
    int32_t OverBudget = 0;
    // What the reader could not read: with frames, what the picture lacks (a damaged file, marked as such
    // wherever it is shown); without, why nothing could be shown. Empty when the file was read whole.
    std::string Loss;
    // Guards everything above except Path and Owner while loading and drawing.
    std::mutex Lock;

    // Frees the loaded frames; the file's numbers stay.
    void DropData();
};

// True when the thumbnail must be (re)loaded for params. Takes the thumbnail's lock.
bool NeedsLoad(TThumbnail& thumb, const TThumbLoadParams& params);
// Loads path into thumb for params within params.MemoryMax of pixel memory: a file that needs more
// is left unloaded with OverBudget set. The decode runs without the thumbnail's lock, so painting never
// waits for it; the result is handed over under the lock. Single pictures of the raster codecs' types
// are read by the browser's own decoder (browser/ThumbDecode.h), everything else through the document
// loader. Never raises: a file that gives no picture is left unloaded (the hatch) with the reason in
// Loss; a damaged one keeps what its reader made of it and the reader's loss report.
void LoadThumbnail(TThumbnail& thumb, const TThumbLoadParams& params);
// LoadThumbnail with every file read through the document loader: the reference the browser's own
// decoder is held to (tests, benchmarks).
void LoadThumbnailFromDocument(TThumbnail& thumb, const TThumbLoadParams& params);
// The grid animation's step for elapsed ms (caller holds the lock): true when the current frame changed.
bool AdvanceAnimation(TThumbnail& thumb, int32_t elapsed);

// The mark of a damaged file's picture (one whose Loss is not empty while it shows frames): a red corner
// in the top right of area, where the picture is drawn (a grid cell, a detail row's icon).
void PaintDamageMark(QPainter& painter, const QRect& area);

// Reads the file's size and date into thumb when they are not known yet (date 0): all a sort by size
// or date needs, without loading the picture. Takes the thumbnail's lock.
void StatThumbnail(TThumbnail& thumb);

class TThumbList {
public:
    TThumbList() = default;
    ~TThumbList() { Clear(); }
    TThumbList(const TThumbList&) = delete;
    TThumbList& operator=(const TThumbList&) = delete;

    // With a trailing "/".
    std::string Folder;
    std::string Mask;
    bool SubFolder = false;
    int32_t Columns = 0;
    int32_t Rows = 0;
    int32_t TopRow = 0;
    // Called before a thumbnail is freed: the loader forgets it and waits while it is being loaded.
    std::function<void(TThumbnail*)> OnRemoving;

    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    // nullptr outside the range.
    TThumbnail* Item(int32_t index) const;
    int32_t IndexOf(const TThumbnail* thumb) const;
    // Exact comparison: file names are case-sensitive.
    TThumbnail* Find(const std::string& path) const;
    TThumbnail* Add(const std::string& path);
    bool GetAnimation() const { return FAnimation; }
    // Off: every thumbnail shows its first frame again.
    void SetAnimation(bool value);
    // Refills the list from the folder (a scan, then Reconcile). Nothing happens while a rescan runs.
    void Rescan(const std::string& folder, const std::string& mask, bool subfolders, int32_t limit,
                const TThumbLoadParams& params);
    // Makes found (a scan's files) the list: thumbnails of files that are gone or changed go, new files
    // get new ones, the rest keep what they loaded. A change of the scaling values drops them all.
    // Sorted by path, byte order. Nothing happens while a rescan runs.
    void Reconcile(const std::string& folder, const std::string& mask, bool subfolders,
                   std::vector<TFoundFile> found, const TThumbLoadParams& params);
    void Clear();
    // A renamed file: a new thumbnail for path takes over what old loaded and its place (the path of a
    // thumbnail never changes: loader threads read it without the lock); old is freed. nullptr when old
    // is not listed.
    TThumbnail* Replace(TThumbnail* old, const std::string& path);
    // The window dropped and requeued every thumbnail for these scaling values: the next rescan keeps
    // what is loaded for them instead of dropping it a second time.
    void NoteScaling(const TThumbLoadParams& params) { FLastParams = params; }

private:
    void Remove(int32_t index);
    // Byte order of the paths.
    void SortByPath();

    std::vector<std::unique_ptr<TThumbnail>> FItems;
    bool FAnimation = false;
    bool FBusy = false;
    bool FScanned = false;
    TThumbLoadParams FLastParams;
};

} // namespace vell
