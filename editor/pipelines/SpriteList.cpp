// The list of found sprites: checking, order, merging, and the sprites as frames and as files.
#include <algorithm>
#include <filesystem>

#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/pipelines/SpriteExtract.h"
#include "platform/StrFormat.h"
#include "raster/CodecUtil.h"
#include "services/Backups.h"
#include "services/Lang.h"
#include "services/Settings.h"

namespace vell {

namespace {

// Brings a selection into the form the row operations rely on: ascending, without duplicates,
// within the list. With count 3, {3, 1, 3, -1} becomes {1}.
std::vector<int32_t> SortedRows(std::vector<int32_t> rows, int32_t count) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(std::remove_if(rows.begin(), rows.end(), [count](int32_t r) { return r < 0 || r >= count; }),
               rows.end());
    return rows;
}

// Offset of a sprite inside its cell: 0 puts it at the near edge, 2 at the far edge, any other
// value in the middle. For a cell of 10 and a size of 7 that gives 0, 3 and 1, the odd pixel going
// to the far side.
int32_t AlignOffset(int32_t align, int32_t cell, int32_t size) {
    return align == 0 ? 0 : align == 2 ? cell - size : (cell - size) / 2;
}

} // namespace

// The background kind and value are taken together with the sprites, because Merge and BuildFrames
// need them to tell a sprite's pixels from its background.
void TSpriteList::Assign(TSpriteExtraction&& extraction) {
    FSprites = std::move(extraction.Sprites);
    FBackground = extraction.Background;
    FBackgroundValue = extraction.BackgroundValue;
}

void TSpriteList::Clear() {
    FSprites.clear();
}

std::vector<int32_t> TSpriteList::CheckedRows() const {
    std::vector<int32_t> rows;
    for (int32_t i = 0; i < Count(); ++i)
        if (FSprites[size_t(i)].Checked) rows.push_back(i);
    return rows;
}

bool TSpriteList::MoveUp(std::vector<int32_t> rows) {
    rows = SortedRows(std::move(rows), Count());
    // If the topmost chosen row cannot move, none does, so the chosen rows keep their distances to
    // each other.
    if (rows.empty() || rows.front() == 0) return false;
    // Ascending order lets each row step into the place the one before it has left: rows {1, 2} of
    // A B C give B A C, then B C A.
    for (int32_t r : rows)
        std::swap(FSprites[size_t(r) - 1], FSprites[size_t(r)]);
    return true;
}

bool TSpriteList::MoveDown(std::vector<int32_t> rows) {
    rows = SortedRows(std::move(rows), Count());
    if (rows.empty() || rows.back() == Count() - 1) return false;
    // The mirror of MoveUp: going from the last row up keeps a swap from carrying a chosen row
    // along twice.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        std::swap(FSprites[size_t(*it)], FSprites[size_t(*it) + 1]);
    return true;
}

// Joins the checked sprites among rows into one, stored at the lowest of their row numbers, and
// returns that row. With fewer than two left after filtering it returns -1 and changes nothing.
int32_t TSpriteList::Merge(std::vector<int32_t> rows) {
    rows = SortedRows(std::move(rows), Count());
    rows.erase(
        std::remove_if(rows.begin(), rows.end(), [this](int32_t r) { return !FSprites[size_t(r)].Checked; }),
        rows.end());
    if (rows.size() < 2) return -1;
    TRect area = FSprites[size_t(rows.front())].Rect;
    for (int32_t r : rows) {
        const TRect& rect = FSprites[size_t(r)].Rect;
        // Grows to the smallest rectangle around all chosen ones: 10,10,20,20 and 15,5,30,18 give
        // 10,5,30,20, so the first sprite is later drawn at 0,5 and the second at 5,0.
        area = {std::min(area.Left, rect.Left), std::min(area.Top, rect.Top),
                std::max(area.Right, rect.Right), std::max(area.Bottom, rect.Bottom)};
    }
    TDIBSurface& first = *FSprites[size_t(rows.front())].Surface;
    auto merged = std::make_unique<TDIBSurface>();
    SetDIBSize(*merged, area.Width(), area.Height(), GetDIBColorDepth(first));
    if (first.BitCount <= 8) {
        merged->ColorTable = first.ImageColorTable();
        merged->UpdatePalette();
    }
    merged->FillRect(merged->GetBounds(), FBackgroundValue);
    // The first chosen sprite decides for the whole merge: colour depth and palette above, and
    // here whether the result has an alpha plane.
    const bool alpha = first.AlphaPlane != nullptr;
    if (alpha) {
        merged->CreateAlpha();
        merged->ClearAlpha();
    }
    // Later rows first, so earlier ones end up on top.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        TSprite& sprite = FSprites[size_t(*it)];
        const int32_t x = sprite.Rect.Left - area.Left, y = sprite.Rect.Top - area.Top;
        if (alpha) {
            // Blended through its alpha image, so a sprite's own background covers nothing.
            TDIBSurface image;
            if (MakeSpriteAlphaImage(*sprite.Surface, FBackground, FBackgroundValue, image))
                merged->DrawAlphaBlend(x, y, image, image.GetBounds(), nullptr, true);
        } else {
            merged->DrawTrans(x, y, *sprite.Surface, sprite.Surface->GetBounds(),
                              static_cast<int32_t>(FBackgroundValue));
        }
    }
    TSprite& target = FSprites[size_t(rows.front())];
    target.Rect = area;
    // Only now may the old surface go: the loop above still drew from it, and the reference first
    // points to it, so first must not be used after this line.
    target.Surface = std::move(merged);
    target.Checked = true;
    MakeSpritePictures(target, FBackground, FBackgroundValue);
    // Erasing from the back keeps the smaller row numbers valid. The loop stops short of the front
    // row, which holds the merged sprite: for rows {1, 3, 4} it erases 4, then 3.
    for (auto it = rows.rbegin(); it + 1 != rows.rend(); ++it)
        FSprites.erase(FSprites.begin() + *it);
    return rows.front();
}

// Here n counts checked sprites, not list rows: with rows 2 and 5 checked, n = 1 means row 5. A
// negative n takes all of them. When nothing is chosen, doc is left untouched, since the returns
// come before doc.Clear.
void TSpriteList::BuildFrames(TFrameList& doc, int32_t n, const TSpriteFrameLayout& layout) const {
    std::vector<const TSprite*> chosen;
    for (int32_t r : CheckedRows())
        chosen.push_back(&FSprites[size_t(r)]);
    if (n >= 0) {
        if (size_t(n) >= chosen.size()) return;
        chosen = {chosen[size_t(n)]};
    }
    if (chosen.empty()) return;
    // The largest width and the largest height are found separately, so sprites of 30x10 and 12x40
    // share a cell of 30x40.
    int32_t cellWidth = 0, cellHeight = 0;
    for (const TSprite* sprite : chosen) {
        cellWidth = std::max(cellWidth, sprite->Surface->Width);
        cellHeight = std::max(cellHeight, sprite->Surface->Height);
    }
    TDIBSurface& firstSurface = *chosen.front()->Surface;
    doc.Clear();
    doc.SetBGColor(AppSettings.DefBGCol);
    for (size_t k = 0; k < chosen.size(); ++k) {
        TDIBSurface& sprite = *chosen[k]->Surface;
        TFrame& frame = *doc.AddFrame(false);
        frame.Name = "Frame" + std::to_string(k + 1);
        TFastLayerList& stack = *frame.Layers;
        // Size, depth and palette are set once, through the first frame's stack, before its layer
        // is drawn on.
        if (k == 0) {
            stack.SetSize(cellWidth, cellHeight, GetDIBColorDepth(firstSurface));
            if (firstSurface.BitCount <= 8) {
                stack.Composite->Surface->ColorTable = firstSurface.ImageColorTable();
                stack.Composite->Surface->UpdatePalette();
                stack.SpreadPalette();
            }
        }
        if (stack.Count() == 0) stack.AddLayer(true, false);
        TCustomLayer& layer = *stack.GetLayer(0);
        TDIBSurface& surface = *layer.GetSurface();
        // Sprites smaller than the cell leave a margin, which has to show the background.
        surface.FillRect(surface.GetBounds(), FBackgroundValue);
        const int32_t x = AlignOffset(layout.AlignHorz, cellWidth, sprite.Width);
        const int32_t y = AlignOffset(layout.AlignVert, cellHeight, sprite.Height);
        if (sprite.AlphaPlane) {
            layer.AddClearAlpha();
            TDIBSurface image;
            // A colour background is removed by blending through the alpha image. When the
            // background is the alpha itself, colours and alpha are copied unblended at the same
            // offset, so partly transparent pixels keep their values.
            if (FBackground != sbAlpha) {
                if (MakeSpriteAlphaImage(sprite, FBackground, FBackgroundValue, image))
                    surface.DrawAlphaBlend(x, y, image, image.GetBounds(), nullptr, true);
            } else {
                surface.DrawWhole(x, y, sprite);
                surface.AlphaPlane->DrawWhole(x, y, *sprite.AlphaPlane);
            }
        } else {
            surface.DrawWhole(x, y, sprite);
            // Without alpha, transparency is carried by colour: the fill colour of the margin is
            // also the frame's transparent colour.
            frame.TransColor = static_cast<int32_t>(FBackgroundValue);
        }
        stack.Invalidate();
    }
    for (int32_t i = 0; i < doc.Count(); ++i)
        doc.GetFrameRaw(i)->Layers->Refresh();
}

std::vector<std::string> TSpriteList::Export(const std::string& folder,
                                             const TSpriteExportOptions& options) const {
    // The type and the folder are checked before the loop, so a wrong one throws before any file
    // or backup is made.
    const std::string type = LowerExt(options.Extension);
    const auto& offered = ExportExtensions();
    if (std::find(offered.begin(), offered.end(), "." + type) == offered.end())
        throw EExportError(Format(
            LangOr("ExtractSprites", "CannotWriteType", "Sprites cannot be saved as %s files.").c_str(),
            options.Extension.c_str()));
    if (!std::filesystem::is_directory(folder)) RaiseExportWriteFailed(folder);
    std::vector<std::string> written;
    const std::vector<int32_t> rows = CheckedRows();
    // The position p among the checked rows serves twice, as the offset to StartNumber and as n
    // for BuildFrames, so both must follow the order of CheckedRows. With StartNumber 5 the third
    // checked sprite gets number 7.
    for (size_t p = 0; p < rows.size(); ++p) {
        const std::string name =
            SafeFileNamePart(options.Prefix +
                             ExportNumberName(options.StartNumber + int64_t(p), options.Digits)) +
            "." + type;
        const std::string path = (std::filesystem::path(folder) / name).string();
        // Has to come before SaveToFile, which writes to the same path.
        if (options.Backup) MakeBackup(path, AppSettings.BackupFolder, AppSettings.BackupGenerations);
        TFrameList single;
        // With a single sprite the cell is exactly its size, so both alignment offsets come out as
        // 0 whatever the layout says.
        BuildFrames(single, static_cast<int32_t>(p), options.Layout);
        TFrameSaveParams params = ExportSaveParams(options.Formats, options.Extension);
        params.BGColor = single.BGColor;
        params.IconMode = 0;
        params.CompType = 0;
        params.CompLevel = 70;
        params.Code = 0;
        bool saved = false;
        try {
            saved = single.Count() > 0 && single.GetFrameRaw(0)->SaveToFile(path, type, params);
        } catch (const std::bad_alloc&) {
            // Running out of memory is passed on as it is instead of being reported as a write
            // failure. This handler must stay first, as bad_alloc is itself a std::exception.
            throw;
        } catch (const std::exception& e) {
            RaiseExportWriteFailed(path, e.what());
        }
        if (!saved) RaiseExportWriteFailed(path);
        written.push_back(path);
    }
    return written;
}

} // namespace vell
