#include "browser/Thumbnail.h"

#include "browser/PreviewImage.h"
#include "browser/ThumbDecode.h"
#include "document/CustomLayer.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/FileRegistry.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "formats/FileTypes.h"
#include "platform/MathUtil.h"
#include "raster/DIBSurface.h"
#include "raster/DecodeBudget.h"
#include "raster/SaveOption.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace vell {

namespace fs = std::filesystem;

double CellScale(int32_t w, int32_t h, int32_t size, bool zoomSmall, bool pixelPerfect) {
    if (w <= 0 || h <= 0 || size <= 0) return 1.0;
    if (w > size || h > size || zoomSmall) {
        double factor = std::min(static_cast<double>(size) / h, static_cast<double>(size) / w);
        if (pixelPerfect && factor >= 1.0) factor = std::floor(factor);
        return factor;
    }
    return 1.0;
}

void ScaledSize(int32_t w, int32_t h, double factor, int32_t& outW, int32_t& outH) {
    // A long thin image would otherwise round its short side to nothing.
    outW = std::max(1, Round(w * factor));
    outH = std::max(1, Round(h * factor));
}

void TThumbnail::DropData() {
    std::lock_guard<std::mutex> guard(Lock);
    Frames.clear();
    Delays.clear();
    CurrentFrame = 0;
    RemainingDelay = 0;
    Tried = false;
    OverBudget = 0;
    Loss.clear();
}

bool NeedsLoad(TThumbnail& thumb, const TThumbLoadParams& params) {
    std::lock_guard<std::mutex> guard(thumb.Lock);
    if (!thumb.Tried || !thumb.TriedWith.SameScaling(params)) return true;
    // Tried and unreadable: not again until something changes, such as the budget it went past.
    if (thumb.Frames.empty()) return thumb.OverBudget > 0 && params.MemoryMax != thumb.TriedWith.MemoryMax;
    return params.Animation && !thumb.Delays.empty() && thumb.Delays[0] < 0 &&
           thumb.FileSize <= static_cast<int64_t>(params.AnimeMax) * 1024;
}

namespace {

std::string LowerExt(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// The picture scaled for the cell as a 24-bit memory image. fileWidth x fileHeight is the picture's
// size in the file (a JPEG may have been decoded smaller); own: source may be changed.
QImage ScaleToCell(TDIBSurface& source, int32_t fileWidth, int32_t fileHeight,
                    const TThumbLoadParams& params, bool own) {
    const int32_t w = source.Width;
    const int32_t h = source.Height;
    const double factor =
        CellScale(fileWidth, fileHeight, params.Size, params.ZoomSmall, params.ZoomSmallPixelPerfect);
    int32_t tw = w;
    int32_t th = h;
    if (factor != 1.0) ScaledSize(fileWidth, fileHeight, factor, tw, th);
    QImage image;
    if (factor != 1.0 && factor != std::floor(factor) && params.HighQuality) {
        // Plain memory: the copy lives only for this scaling.
        TDIBSurface copy;
        copy.SetSwappable(false);
        if (!own) copy.CopyFrom(source);
        TDIBSurface& work = own ? source : copy;
        if (work.GetBitCount() < 24) work.SetBitCount(24);
        if (work.Width != tw || work.Height != th) work.Resize(tw, th, false, true, -1);
        work.AssignToBitmap(image);
        return image.convertToFormat(QImage::Format_RGB888);
    }
    if ((tw != w || th != h) && source.GetBitCount() == 24 && !source.GetEmpty())
        return NearestScaled(source, tw, th);
    source.AssignToBitmap(image);
    // Nearest pixels are the same in any format: pick them first, convert the few that stay.
    if (tw != w || th != h) image = image.scaled(tw, th, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return image.convertToFormat(QImage::Format_RGB888);
}

// ScaleToCell, the frame kept counted in the load's budget: thousands of frames cost as much as a picture.
QImage ScaleForCell(TDIBSurface& source, int32_t fileWidth, int32_t fileHeight, const TThumbLoadParams& params,
                    bool own) {
    QImage image = ScaleToCell(source, fileWidth, fileHeight, params, own);
    ChargeDecodeBudget(image.sizeInBytes());
    return image;
}

// What one load finds, gathered without the thumbnail's lock (painting never waits for a decode) and
// handed over under it.
struct TLoaded {
    std::vector<QImage> Frames;
    std::vector<int32_t> Delays;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Bpp = 0;
    int32_t FrameCount = 0;
    int32_t OverBudget = 0;
    std::string Loss;
};

void ClearFrames(TLoaded& thumb) {
    thumb.Frames.clear();
    thumb.Delays.clear();
}

// A file that gives no picture: no frames (the cell shows the hatch), and why.
void Unreadable(TLoaded& thumb, const std::string& reason) {
    ClearFrames(thumb);
    thumb.Loss = reason;
}

// The message of the exception being handled.
std::string CurrentReason() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return std::string();
    }
}

void LoadDocumentPath(TLoaded& thumb, const std::string& path, bool allFrames,
                      const TThumbLoadParams& params);

// A GIF's frames (maxFrames > 0: only the first) composed by the shared composer, transparent pixels
// over white, scaled for the cell. Raises what DecodeThumbGif raises.
void ComposeGifFrames(TLoaded& thumb, const std::string& path, const TThumbLoadParams& params,
                      int32_t maxFrames) {
    const TThumbGif gif = DecodeThumbGif(
        path,
        [&](TGIFComposedFrame& frame) {
            // Composing started again deeper: the frames so far go.
            if (frame.Index == 0) ClearFrames(thumb);
            TDIBSurface& picture = *frame.Surface;
            TransparentOverWhite(picture, TKeyTest(frame.TransparentPixel, picture.GetBitCount()));
            thumb.Frames.push_back(ScaleForCell(picture, picture.Width, picture.Height, params, true));
            thumb.Delays.push_back(frame.Delay);
        },
        maxFrames);
    thumb.Width = gif.Width;
    thumb.Height = gif.Height;
    thumb.Bpp = gif.Bpp;
    thumb.FrameCount = gif.FrameCount;
    thumb.Loss = gif.Loss;
}

// One image of the file (the single-image reader), for animated types too large to read whole.
void LoadGraphicPath(TLoaded& thumb, const std::string& path, const std::string& ext,
                     const TThumbLoadParams& params) {
    const std::string type = DetectFileType(path);
    if (!HasImageReader(type)) {
        // Types read only as whole documents (the native format): their first frame.
        LoadDocumentPath(thumb, path, false, params);
        if (!thumb.Delays.empty()) {
            if (ext == ".vel")
                thumb.Delays[0] = thumb.FrameCount < 2 ? 1 : -1;
            else if (ext == ".avi")
                thumb.Delays[0] = 1;
            else
                thumb.Delays[0] = 0;
        }
        return;
    }
    if (type == ".gif") {
        // The first image as the composer shows it, with its transparent pixel.
        try {
            ComposeGifFrames(thumb, path, params, 1);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            Unreadable(thumb, CurrentReason());
            return;
        }
        if (!thumb.Delays.empty()) thumb.Delays[0] = 0;
        return;
    }
    TLayerImage picture;
    try {
        TSaveOption options{};
        picture = ReadImageFile(type, path, options, false);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        Unreadable(thumb, CurrentReason());
        return;
    }
    if (!picture.Surface || picture.Surface->Width <= 0 || picture.Surface->Height <= 0) return;
    thumb.Loss = picture.ReadLoss;
    TDIBSurface& surface = *picture.Surface;
    // A transparent colour the reader gave for pixels without alpha shows as the document's frame would.
    if (picture.SetsFrameTransColor && !surface.AlphaPlane)
        TransparentOverWhite(surface, TKeyTest(picture.TransColor, surface.GetBitCount()));
    int32_t delay = 0;
    if (ext == ".vel")
        delay = -1; // more frames may follow once animation wants them
    else if (ext == ".avi")
        delay = 1;
    thumb.FrameCount = std::max(thumb.FrameCount, 1);
    if (thumb.Width == 0) thumb.Width = surface.Width;
    if (thumb.Height == 0) thumb.Height = surface.Height;
    if (thumb.Bpp == 0) thumb.Bpp = surface.GetBitCount();
    // The depth change and resampling that follow work in plain memory.
    if (int64_t(surface.Width) * surface.Height * 4 <= ThumbPlainMemoryLimit) surface.SetSwappable(false);
    thumb.Frames.push_back(ScaleForCell(surface, surface.Width, surface.Height, params, true));
    thumb.Delays.push_back(delay);
}

void LoadDocumentPath(TLoaded& thumb, const std::string& path, bool allFrames,
                      const TThumbLoadParams& params) {
    TFrameList doc;
    try {
        TSaveOption options{};
        doc.AviImportMode = 1; // never ask: a thumbnail is the first frame
        // Loaded on a worker thread: a file read only in part shows what was read, without a box.
        TThreadMessageScope quiet([](const std::string&, const std::string&, TMessageIcon, TMessageButtons) {
            return int32_t(mrOk);
        });
        doc.LoadFromFile(path, options, {}, false, true);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // Never shown as a picture: a file no reader makes one of is left unloaded, as an empty one is.
        Unreadable(thumb, CurrentReason());
        return;
    }
    if (doc.Count() == 0) return;
    thumb.Loss = doc.ReadLoss;
    doc.RefreshAll();
    thumb.Bpp = doc.GetBpp();
    thumb.FrameCount = doc.Count();
    TFrame* first = doc.GetFrameRaw(0);
    TDIBSurface* firstSurface = first->Layers->Composite ? first->Layers->Composite->GetSurface() : nullptr;
    if (!firstSurface) return;
    thumb.Width = firstSurface->Width;
    thumb.Height = firstSurface->Height;
    const int32_t n = allFrames ? doc.Count() : 1;
    for (int32_t i = 0; i < n; ++i) {
        TFrame* frame = doc.GetFrameRaw(i);
        TDIBSurface* surface = frame->Layers->Composite ? frame->Layers->Composite->GetSurface() : nullptr;
        if (!surface || surface->Width <= 0 || surface->Height <= 0) continue;
        // Pixels the frame's transparent colour makes transparent show white, as transparent pixels do in
        // every cell; the composite would show that colour itself. The same pixels as the preview takes;
        // the document is ours to change.
        if (frame->Layers->Count() == 1) {
            TCustomLayer* layer = frame->Layers->GetLayer(0);
            TDIBSurface* own = layer->GetSurface();
            if (const TKeyTest key = ShownKey(*frame, *layer); own && key.Active) {
                surface = own;
                TransparentOverWhite(*surface, key);
            }
        } else {
            // Several layers: the composite holds the transparent colour where no layer covers it.
            TransparentOverWhite(*surface, TKeyTest(frame->TransColor, surface->GetBitCount()));
        }
        thumb.Frames.push_back(ScaleForCell(*surface, surface->Width, surface->Height, params, false));
        thumb.Delays.push_back(frame->Delay);
        // Frames of a document the loader holds no longer need their pixels mapped.
        surface->ReleasePixelAccess();
    }
}

// A single picture read by the browser's own decoder; false when the type needs the document loader.
bool LoadPicturePath(TLoaded& thumb, const std::string& path, const TThumbLoadParams& params) {
    const std::string type = DetectFileType(path);
    if (!HasThumbDecoder(type)) return false;
    TThumbPicture picture;
    try {
        picture = DecodeThumbPicture(path, type, params);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // As the document loader: a picture it cannot read leaves the thumbnail unloaded.
        Unreadable(thumb, CurrentReason());
        return true;
    }
    if (!picture.Surface) return false;
    thumb.Loss = picture.Loss;
    thumb.Width = picture.Width;
    thumb.Height = picture.Height;
    thumb.Bpp = picture.Bpp;
    thumb.FrameCount = 1;
    thumb.Frames.push_back(ScaleForCell(*picture.Surface, picture.Width, picture.Height, params, true));
    // The delay a new frame of the document takes.
    thumb.Delays.push_back(AppSettings.DefDelay);
    return true;
}

// Every frame of a GIF composed by the browser's own decoder, as the document would show them; false
// when the file is not a GIF after all.
bool LoadGifPath(TLoaded& thumb, const std::string& path, const TThumbLoadParams& params) {
    if (DetectFileType(path) != ".gif") return false;
    try {
        ComposeGifFrames(thumb, path, params, 0);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // An empty or unreadable GIF is no picture: the hatch, as for every other type.
        Unreadable(thumb, CurrentReason());
    }
    return true;
}

void Load(TThumbnail& thumb, const TThumbLoadParams& params, bool ownDecoder) {
    TLoaded loaded;
    int64_t date = 0;
    int64_t size = 0;
    const bool exists = FileStamp(thumb.Path, date, size);
    if (exists && size == 0) {
        // No bytes: said as the editor says it, not as whichever reader the name picks.
        Unreadable(loaded, EmptyFileRefusal(thumb.Path));
    } else if (exists) {
        TDecodeBudget budget(int64_t(std::max(1, params.MemoryMax)) << 20);
        try {
            const std::string ext = LowerExt(thumb.Path);
            const bool animated = ext == ".vel" || ext == ".gif" || ext == ".ani";
            const bool tooLarge = size > static_cast<int64_t>(params.AnimeMax) * 1024;
            if (ext == ".avi" || (animated && (tooLarge || params.Detail)))
                LoadGraphicPath(loaded, thumb.Path, ext, params);
            else if (!(ownDecoder && ext == ".gif" && LoadGifPath(loaded, thumb.Path, params)) &&
                     (animated || !ownDecoder || !LoadPicturePath(loaded, thumb.Path, params)))
                LoadDocumentPath(loaded, thumb.Path, animated, params);
        } catch (...) {
            // Out of memory while scaling and the like: the cell shows the hatch.
            ClearFrames(loaded);
            loaded.Loss.clear();
        }
        // Whatever a reader made of the refusal (the broken file's placeholder, frames read before it),
        // the file is past the budget.
        if (budget.Exceeded()) {
            loaded = TLoaded{};
            loaded.OverBudget = params.MemoryMax;
        }
        // The heap keeps what a large decode freed unless asked to give it back.
        if (budget.Peak() >= TrimAfterDecodeBytes || budget.Exceeded()) GiveBackFreedMemory();
    }
    std::lock_guard<std::mutex> guard(thumb.Lock);
    thumb.Frames = std::move(loaded.Frames);
    thumb.Delays = std::move(loaded.Delays);
    thumb.Tried = true;
    thumb.TriedWith = params;
    thumb.OverBudget = loaded.OverBudget;
    thumb.Loss = std::move(loaded.Loss);
    thumb.CurrentFrame = 0;
    thumb.RemainingDelay = thumb.Delays.empty() ? 0 : thumb.Delays[0];
    // A file that is gone keeps the numbers of its last load.
    if (!exists) return;
    thumb.FileSize = size;
    thumb.Date = date;
    thumb.Width = loaded.Width;
    thumb.Height = loaded.Height;
    thumb.Bpp = loaded.Bpp;
    thumb.FrameCount = loaded.FrameCount;
}

} // namespace

void LoadThumbnail(TThumbnail& thumb, const TThumbLoadParams& params) {
    Load(thumb, params, true);
}

void LoadThumbnailFromDocument(TThumbnail& thumb, const TThumbLoadParams& params) {
    Load(thumb, params, false);
}

bool AdvanceAnimation(TThumbnail& thumb, int32_t elapsed) {
    const int32_t n = static_cast<int32_t>(thumb.Frames.size());
    if (elapsed <= 0 || n <= 1) return false;
    thumb.RemainingDelay -= elapsed;
    if (thumb.RemainingDelay > 0) return false;
    const int32_t before = thumb.CurrentFrame;
    for (int32_t i = 0; i < n; ++i) {
        thumb.CurrentFrame = (thumb.CurrentFrame + 1) % n;
        thumb.RemainingDelay = thumb.Delays[thumb.CurrentFrame];
        if (thumb.RemainingDelay >= 1) break;
    }
    return thumb.CurrentFrame != before;
}

void PaintDamageMark(QPainter& painter, const QRect& area) {
    // A corner of a fifth of the area's shorter side, at least a few pixels, with a white edge so it
    // shows on red pictures too.
    const int side = std::max(6, std::min(area.width(), area.height()) / 5);
    const QPoint corner = area.topRight() + QPoint(1, 0);
    const QPoint points[3] = {corner, corner - QPoint(side, 0), corner + QPoint(0, side)};
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(QColor(0xE0, 0x10, 0x10));
    painter.drawPolygon(points, 3);
    painter.restore();
}

void StatThumbnail(TThumbnail& thumb) {
    {
        std::lock_guard<std::mutex> guard(thumb.Lock);
        if (thumb.Date != 0) return;
    }
    int64_t date = 0;
    int64_t size = 0;
    if (!FileStamp(thumb.Path, date, size)) return;
    std::lock_guard<std::mutex> guard(thumb.Lock);
    if (thumb.Date != 0) return; // a load got there first
    thumb.Date = date;
    thumb.FileSize = size;
}

TThumbnail* TThumbList::Item(int32_t index) const {
    return index >= 0 && index < Count() ? FItems[index].get() : nullptr;
}

int32_t TThumbList::IndexOf(const TThumbnail* thumb) const {
    for (int32_t i = 0; i < Count(); ++i)
        if (FItems[i].get() == thumb) return i;
    return -1;
}

TThumbnail* TThumbList::Find(const std::string& path) const {
    for (const auto& item : FItems)
        if (item->Path == path) return item.get();
    return nullptr;
}

TThumbnail* TThumbList::Add(const std::string& path) {
    FItems.push_back(std::make_unique<TThumbnail>(this, path));
    return FItems.back().get();
}

void TThumbList::SetAnimation(bool value) {
    FAnimation = value;
    if (value) return;
    for (const auto& item : FItems) {
        std::lock_guard<std::mutex> guard(item->Lock);
        item->CurrentFrame = 0;
        item->RemainingDelay = item->Delays.empty() ? 0 : item->Delays[0];
    }
}

void TThumbList::Remove(int32_t index) {
    if (OnRemoving) OnRemoving(FItems[index].get());
    FItems.erase(FItems.begin() + index);
}

void TThumbList::Rescan(const std::string& folder, const std::string& mask, bool subfolders, int32_t limit,
                        const TThumbLoadParams& params) {
    if (FBusy) return;
    TFolderSearch search;
    search.Folder = folder;
    search.Masks = ParseMasks(mask);
    search.Subfolders = subfolders;
    search.Limit = limit;
    TFolderScan scan(std::move(search));
    scan.Run();
    Reconcile(folder, mask, subfolders, std::move(scan.Found), params);
}

void TThumbList::Reconcile(const std::string& folder, const std::string& mask, bool subfolders,
                           std::vector<TFoundFile> found, const TThumbLoadParams& params) {
    if (FBusy) return;
    FBusy = true;
    struct TClearBusy {
        bool& Flag;
        ~TClearBusy() { Flag = false; }
    } clearBusy{FBusy};

    SubFolder = subfolders;
    Folder = folder;
    if (!Folder.empty() && Folder.back() != '/') Folder += '/';
    Mask = mask;
    if (FScanned && !params.SameScaling(FLastParams)) Clear();
    FLastParams = params;
    FScanned = true;

    const auto byPath = [](const TFoundFile& a, const TFoundFile& b) { return a.Path < b.Path; };
    std::sort(found.begin(), found.end(), byPath);
    found.erase(std::unique(found.begin(), found.end(),
                            [](const TFoundFile& a, const TFoundFile& b) { return a.Path == b.Path; }),
                found.end());
    std::vector<bool> listed(found.size(), false);
    std::vector<bool> gone(FItems.size(), false);
    bool anyGone = false;
    for (int32_t i = 0; i < Count(); ++i) {
        TThumbnail* thumb = FItems[i].get();
        const auto at = std::lower_bound(found.begin(), found.end(), TFoundFile{thumb->Path}, byPath);
        if (at == found.end() || at->Path != thumb->Path) {
            gone[i] = anyGone = true;
            continue;
        }
        bool stamped = false;
        {
            std::lock_guard<std::mutex> guard(thumb->Lock);
            // Only what was read or sorted by depends on the file's stamp.
            stamped = thumb->Tried || thumb->Date != 0;
        }
        if (stamped && at->Date == 0 && !FileStamp(at->Path, at->Date, at->Size)) {
            gone[i] = anyGone = true;
            continue;
        }
        if (stamped) {
            std::lock_guard<std::mutex> guard(thumb->Lock);
            // What was read from an older file goes; a file rewritten within the same millisecond
            // still shows in its size.
            if (thumb->Tried &&
                (at->Date != thumb->Date || (thumb->FileSize > 0 && at->Size != thumb->FileSize))) {
                gone[i] = anyGone = true;
                continue;
            }
            thumb->Date = at->Date;
            thumb->FileSize = at->Size;
        }
        listed[at - found.begin()] = true;
    }
    if (anyGone) {
        for (int32_t i = 0; i < Count(); ++i)
            if (gone[i] && OnRemoving) OnRemoving(FItems[i].get());
        int32_t next = 0;
        for (int32_t i = 0; i < static_cast<int32_t>(FItems.size()); ++i)
            if (!gone[i]) FItems[next++] = std::move(FItems[i]);
        FItems.resize(next);
    }
    for (size_t i = 0; i < found.size(); ++i) {
        if (listed[i]) continue;
        // The scan's status serves the detail list's size and date until the file is read.
        TThumbnail* thumb = Add(found[i].Path);
        if (found[i].Date == 0) continue;
        thumb->Date = found[i].Date;
        thumb->FileSize = found[i].Size;
    }
    SortByPath();
}

TThumbnail* TThumbList::Replace(TThumbnail* old, const std::string& path) {
    const int32_t index = IndexOf(old);
    if (index < 0) return nullptr;
    // First the loader lets go of old (waiting for a load in progress), then its data moves.
    if (OnRemoving) OnRemoving(old);
    auto fresh = std::make_unique<TThumbnail>(this, path);
    {
        std::lock_guard<std::mutex> guard(old->Lock);
        fresh->Frames = std::move(old->Frames);
        fresh->Delays = std::move(old->Delays);
        fresh->Width = old->Width;
        fresh->Height = old->Height;
        fresh->FileSize = old->FileSize;
        fresh->Date = old->Date;
        fresh->Bpp = old->Bpp;
        fresh->FrameCount = old->FrameCount;
        fresh->CurrentFrame = old->CurrentFrame;
        fresh->RemainingDelay = old->RemainingDelay;
        fresh->Selected = old->Selected;
        fresh->Tried = old->Tried;
        fresh->TriedWith = old->TriedWith;
        fresh->OverBudget = old->OverBudget;
        fresh->Loss = old->Loss;
    }
    TThumbnail* result = fresh.get();
    FItems[index] = std::move(fresh);
    SortByPath();
    return result;
}

void TThumbList::SortByPath() {
    std::sort(FItems.begin(), FItems.end(), [](const auto& a, const auto& b) { return a->Path < b->Path; });
}

void TThumbList::Clear() {
    while (!FItems.empty())
        Remove(Count() - 1);
}

} // namespace vell
