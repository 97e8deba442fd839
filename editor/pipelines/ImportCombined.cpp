/*
 * Turns one picture into many frames by cutting it into equal cells, row by row. LoadImportSource
 * fetches a single surface from a file or the clipboard, while ReadSheetFile loads a whole sheet
 * with its layers. CutSheetIntoFrames asks SheetCutRefusal before it changes the document, then
 * copies each cell layer by layer. The refusal is a text for the user, and an empty one means the
 * cut may go ahead.
 */
#include "editor/pipelines/ImportCombined.h"

#include <vector>

#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameClipboard.h"
#include "document/FrameList.h"
#include "editor/pipelines/BatchSupport.h"
#include "editor/pipelines/FrameFill.h"
#include "platform/Clipboard.h"
#include "raster/SaveOption.h"
#include "services/Lang.h"

namespace vell {

namespace {

std::string Number(int64_t value) {
    return std::to_string(value);
}

} // namespace

// Integer division drops partial cells at the right and bottom: a 100 x 70 sheet in 32 x 32 cells
// gives 3 columns and 2 rows, leaving 4 and 6 pixels unused. Any size below 1 returns the default
// cut, which also keeps the division from a zero divisor.
TSheetCut MeasureSheetCut(int32_t width, int32_t height, int32_t cellWidth, int32_t cellHeight) {
    if (width < 1 || height < 1 || cellWidth < 1 || cellHeight < 1) return {};
    return {width / cellWidth, height / cellHeight};
}

std::string SheetCutRefusal(int32_t width, int32_t height, int32_t depth, int32_t layers, int32_t alphaLayers,
                            int32_t cellWidth, int32_t cellHeight) {
    using batchconv::RowBytes;
    // A cell of no size would never move on through the sheet.
    if (cellWidth < 1 || cellHeight < 1) return LangOr("Message", "InvalidCellSize", "Invalid cell size");
    const TSheetCut cut = MeasureSheetCut(width, height, cellWidth, cellHeight);
    if (cut.Frames() == 0)
        return FillText(LangOr("ImportCombined", "NoWholeCell",
                               "A piece of %s x %s pixels does not fit in the image of %s x %s pixels."),
                        {Number(cellWidth), Number(cellHeight), Number(width), Number(height)});
    // Tested before the memory sum, so the frame count multiplied there is already bounded.
    if (cut.Frames() > MaxSheetFrames)
        return FillText(
            LangOr("ImportCombined", "TooManyFrames",
                   "Pieces of %s x %s pixels would make %s frames; at most %s are allowed. "
                   "Choose larger pieces."),
            {Number(cellWidth), Number(cellHeight), Number(cut.Frames()), Number(MaxSheetFrames)});
    // Each frame holds its layers and its composite, and an alpha plane per layer that has one.
    const int64_t perFrame = (int64_t(layers) + 1) * RowBytes(cellWidth, depth) * cellHeight +
                             int64_t(alphaLayers) * RowBytes(cellWidth, 8) * cellHeight;
    const int64_t bytes = perFrame * cut.Frames();
    if (bytes > MaxImportPixelMemory) {
        constexpr int64_t MiB = int64_t(1) << 20;
        return FillText(
            LangOr("ImportCombined", "TooMuchMemory",
                   "The %s frames would need %s MB of memory; at most %s MB are allowed. "
                   "Choose larger pieces."),
            {Number(cut.Frames()), Number((bytes + MiB - 1) / MiB), Number(MaxImportPixelMemory / MiB)});
    }
    return {};
}

// Measures the first frame only, the one CutSheetIntoFrames cuts, and counts the same pixel layers
// that it copies.
std::string SheetCutRefusal(TFrameList& sheet, int32_t cellWidth, int32_t cellHeight) {
    if (sheet.Count() == 0) return LangOr("Message", "CannotLoadImage", "Cannot load image");
    TFastLayerList& stack = *sheet.GetFrameRaw(0)->Layers;
    const std::vector<TFastLayer*> layers = KeptLayers(stack);
    int32_t alphaLayers = 0;
    for (TFastLayer* layer : layers)
        if (layer->Surface->AlphaPlane) ++alphaLayers;
    return SheetCutRefusal(stack.GetWidth(), stack.GetHeight(), sheet.GetBpp(), int32_t(layers.size()),
                           alphaLayers, cellWidth, cellHeight);
}

// Returns false when the source yields no picture; errors raised while loading a file pass through
// to the caller. avi is written only for a file that loaded.
bool LoadImportSource(TImportSourceKind kind, const std::string& path, TDIBSurface& surface,
                      TAviChoice& avi) {
    if (kind == TImportSourceKind::File) {
        TFrameList doc;
        // One frame of a clip, chosen in the range window.
        doc.AviImportMode = 2;
        TSaveOption options;
        doc.LoadFromFile(path, options, nullptr, true, true);
        if (doc.Count() == 0) return false;
        // The composite is what gets shared below, so it has to be up to date first.
        doc.RefreshAll();
        surface.ShareFrom(*doc.GetFrameRaw(0)->Layers->Composite->Surface);
        // Carries on the range and rate this load ended with, in the form ReadSheetFile sets on a
        // list before loading.
        avi = {3, doc.AviStartFrame, doc.AviEndFrame, doc.AviRateFactor};
        return true;
    }
    if (kind != TImportSourceKind::Clipboard) return false;
    if (ClipboardHasFormat(ClipFormatFrames)) {
        TFrameList doc;
        // The list starts with one frame of its own, so the paste at position 1 goes after it.
        // That frame is deleted once something arrived, which leaves the first pasted frame at
        // index 0.
        doc.AddFrame(false);
        TFrameClipHeader header;
        if (doc.PasteFrames(1, header, true, true) > 0 && doc.Count() > 1) {
            doc.DeleteFrame(0);
            TFrame& frame = *doc.GetFrameRaw(0);
            frame.Layers->Refresh();
            TDIBSurface picture;
            frame.RenderTo(picture);
            // An empty rendering is no failure yet: control falls through to the plain DIB on the
            // clipboard.
            if (!picture.GetEmpty()) {
                surface.ShareFrom(picture);
                return true;
            }
        }
    }
    std::vector<uint8_t> data;
    if (!ClipboardGetData(ClipFormatDIB, data)) return false;
    TDIBSurface picture;
    picture.LoadFromClipboardFormat(TDIB::CF_DIB, data.data(), static_cast<int64_t>(data.size()));
    if (picture.GetEmpty()) return false;
    surface.ShareFrom(picture);
    return true;
}

void ReadSheetFile(TFrameList& sheet, const std::string& fileName, const TAviChoice& avi,
                   const TImportProgress& progress) {
    // These fields must be set before LoadFromFile, which reads the clip range from the list.
    sheet.AviImportMode = avi.Mode;
    sheet.AviStartFrame = avi.StartFrame;
    sheet.AviEndFrame = avi.EndFrame;
    sheet.AviRateFactor = avi.RateFactor;
    TSaveOption options;
    sheet.LoadFromFile(
        fileName, options,
        [&progress](TFrameList&, int32_t done, int32_t total) {
            // Reports whole percent, so 3 of 8 gives 37. The product is 64-bit because done * 100
            // could overflow 32 bits, and a total of 0 reports nothing instead of dividing by it.
            if (progress && total > 0) progress(int32_t(int64_t(done) * 100 / total));
        },
        true, true);
}

// Throws EImportError with the refusal text before doc is touched. The sheet is only read, and
// must be a different list from doc, whose first frame may be resized here.
void CutSheetIntoFrames(TFrameList& doc, TFrameList& sheet, int32_t cellWidth, int32_t cellHeight) {
    if (const std::string refusal = SheetCutRefusal(sheet, cellWidth, cellHeight); !refusal.empty())
        throw EImportError(refusal);
    TFrame& fromFrame = *sheet.GetFrameRaw(0);
    TFastLayerList& from = *fromFrame.Layers;
    if (doc.Count() == 0) doc.AddFrame(false);
    TFastLayerList& first = *doc.GetFrameRaw(0)->Layers;
    // Resizes only on a difference in size or depth.
    if (first.GetWidth() != cellWidth || first.GetHeight() != cellHeight || first.GetBpp() != sheet.GetBpp())
        first.SetSize(cellWidth, cellHeight, sheet.GetBpp());
    const std::vector<TFastLayer*> sourceLayers = KeptLayers(from);
    const TSheetCut cut = MeasureSheetCut(from.GetWidth(), from.GetHeight(), cellWidth, cellHeight);
    int32_t i = 0;
    for (int32_t row = 0; row < cut.Rows; ++row) {
        for (int32_t column = 0; column < cut.Columns; ++column) {
            // Frames already in doc are reused in order and new ones added after them. i runs
            // along the rows: with 3 columns, row 1 and column 2 is i = 5, named Frame6.
            TFrame& to = i < doc.Count() ? *doc.GetFrameRaw(i) : *doc.AddFrame(false);
            TFastLayerList& target = *to.Layers;
            // Comes before the drawing, so the pixels land in layers that already have the sheet's
            // colours.
            TakeColorTable(target, *from.Composite->Surface);
            // At least as many layers as the source has, so index k below is valid in both lists.
            const std::vector<TFastLayer*> targetLayers = GrowLayers(target, sourceLayers.size());
            const int32_t left = column * cellWidth, top = row * cellHeight;
            const TRect cell{left, top, left + cellWidth, top + cellHeight};
            for (size_t k = 0; k < sourceLayers.size(); ++k) {
                TFastLayer& sl = *sourceLayers[k];
                TDIBSurface& ss = *sl.Surface;
                TDIBSurface& ts = *targetLayers[k]->Surface;
                ts.DrawRect(0, 0, cell, ss);
                if (ss.AlphaPlane) {
                    ts.CreateAlpha();
                    ts.AlphaPlane->DrawRect(0, 0, cell, *ss.AlphaPlane);
                } else {
                    // A reused layer could otherwise keep alpha from its former picture.
                    ts.FreeAlpha();
                }
                CopyLayerValues(*targetLayers[k], sl, ss);
            }
            to.Name = "Frame" + std::to_string(i + 1);
            to.Delay = fromFrame.Delay;
            to.Disposal = fromFrame.Disposal;
            to.TransColor = fromFrame.TransColor;
            // The layers were drawn to directly, so the composite has to be marked stale and
            // rebuilt.
            target.Invalidate();
            target.Refresh();
            ++i;
        }
    }
}

} // namespace vell
