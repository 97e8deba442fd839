/*
 * Turns a picture into separate sprites with their previews. The two loaders build the sheet in a
 * local surface and copy it to the caller at the end, so a load that fails leaves the caller's
 * sheet as it was. ExtractSprites searches a copy of the sheet with DetectSprites, gives each
 * group found a surface and pictures of its own, and finally puts the sprites into reading order.
 * The functions keep no state between calls; the alpha plane, or its absence, decides along the
 * way whether transparency can serve as the background.
 */
#include "editor/pipelines/SpriteExtract.h"

#include <algorithm>
#include <cmath>
#include <new>

#include <QPainter>

#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/FileRegistry.h"
#include "document/Frame.h"
#include "document/FrameClipboard.h"
#include "document/FrameList.h"
#include "editor/pipelines/SpriteDetect.h"
#include "platform/Clipboard.h"
#include "raster/CodecUtil.h"
#include "services/Lang.h"

namespace vell {

namespace {

// The frame as the sprite window searches it: a single layer as it is, with its alpha in effect;
// several layers flattened (what the user sees, with alpha where no layer covers).
void SheetFromFrame(TFrame& frame, TDIBSurface& sheet) {
    TFastLayerList& stack = *frame.Layers;
    // Ends up as the last layer that is not temporary, so it is used only when the count is
    // exactly 1.
    TCustomLayer* only = nullptr;
    int32_t layers = 0;
    for (int32_t i = 0; i < stack.Count(); ++i)
        if (TCustomLayer* layer = stack.GetLayer(i); layer != nullptr && !layer->Temporary) {
            only = layer;
            ++layers;
        }
    if (layers == 1 && only->GetSurface() != nullptr) {
        sheet.CopyFrom(*only->GetSurface());
        // With alpha switched off the layer's plane has no effect, so it must not shape the
        // sprites either.
        if (!only->AlphaOn) sheet.FreeAlpha();
    } else {
        stack.FlattenTo(sheet);
    }
    DropConstantAlpha(sheet);
}

// Sprites need a depth a layer can take: a 32-bit picture keeps its fourth bytes as alpha.
void TakeBitmap(TDIBSurface& image, TDIBSurface& sheet) {
    if (image.BitCount == 32) {
        sheet.AssignDIB32(image, 2);
    } else {
        sheet.CopyFrom(image);
        sheet.FreeAlpha();
    }
    // A 32-bit bitmap whose fourth bytes are all 0 loses its plane here, and so is searched by
    // colour instead of counting as transparent throughout.
    DropConstantAlpha(sheet);
}

} // namespace

// ---- the sheet

void DropConstantAlpha(TDIBSurface& surface) {
    if (!surface.AlphaPlane || surface.GetEmpty()) return;
    // One sample is enough: if no pixel's alpha differs from the first one's, the plane is
    // constant.
    const uint8_t first = surface.AlphaPlane->GetTopPBitsReadOnly()[0];
    if (surface.GetAlphaBounds(first).IsEmpty()) surface.FreeAlpha();
}

void LoadSpriteSheetFile(const std::string& fileName, TDIBSurface& sheet) {
    TFrameList doc;
    // A clip asks for the one frame to search.
    doc.AviImportMode = 2;
    TSaveOption options;
    doc.LoadFromFile(fileName, options, {}, true, true);
    TFrame* frame = doc.Count() > 0 ? doc.GetFrameRaw(0) : nullptr;
    // Checked before the layers are read, since a document without frames gives no frame to
    // flatten.
    if (frame == nullptr || frame->Layers->GetWidth() <= 0) RaiseCannotLoad();
    TDIBSurface picture;
    SheetFromFrame(*frame, picture);
    if (picture.GetEmpty()) RaiseCannotLoad();
    sheet.CopyFrom(picture);
}

bool LoadSpriteSheetClipboard(TDIBSurface& sheet) {
    if (ClipboardHasFormat(ClipFormatFrames)) {
        TFrameList doc;
        // The pasted frames go in behind this blank one, so the first of them is frame 1, and a
        // Count of 1 means nothing arrived.
        doc.AddFrame(false);
        TFrameClipHeader header;
        try {
            if (doc.PasteFrames(1, header, true, true) > 0 && doc.Count() > 1) {
                TDIBSurface picture;
                SheetFromFrame(*doc.GetFrameRaw(1), picture);
                // An empty picture is no failure yet: control falls through to the bitmap, as it
                // does after a broken frame block.
                if (!picture.GetEmpty()) {
                    sheet.CopyFrom(picture);
                    return true;
                }
            }
        } catch (const EVellError&) {
            // A broken frame block: the bitmap beside it may still read.
        }
    }
    TDIBSurface image;
    if (!ReadClipboardDIB(image)) return false;
    TDIBSurface picture;
    TakeBitmap(image, picture);
    sheet.CopyFrom(picture);
    return true;
}

bool SpriteSheetOnClipboard() {
    // A true answer tells only that a format is present; LoadSpriteSheetClipboard can still return
    // false.
    return ClipboardHasFormatCached(ClipFormatFrames) || ClipboardHasFormatCached(ClipFormatDIB);
}

// ---- detection

std::vector<size_t> OrderSpritesByPlace(const std::vector<TRect>& rects) {
    std::vector<size_t> order(rects.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Bands: rows that overlap join, also through a third rectangle, so the order is by keys and
    // never depends on which two rectangles are compared.
    std::stable_sort(order.begin(), order.end(),
                     [&rects](size_t a, size_t b) { return rects[a].Top < rects[b].Top; });
    std::vector<size_t> band(rects.size());
    size_t current = 0;
    int32_t bottom = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        const TRect& r = rects[order[k]];
        // Bottom is exclusive, so rectangles that merely touch start a new band. Rows 0-10, 5-20,
        // 18-30 and 30-40 give bands 0, 0, 0 and 1: the third joins the first through the second.
        if (k == 0 || r.Top >= bottom) {
            if (k > 0) ++current;
            bottom = r.Bottom;
        } else {
            // A short rectangle beside a tall one must not pull the band's end up: after rows 0-40
            // and 5-10 the end stays 40, so one starting at 30 still joins.
            bottom = std::max(bottom, r.Bottom);
        }
        // Stored by rectangle and not by position in order, because the second sort moves the
        // positions while it reads the bands.
        band[order[k]] = current;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (band[a] != band[b]) return band[a] < band[b];
        if (rects[a].Left != rects[b].Left) return rects[a].Left < rects[b].Left;
        return rects[a].Top < rects[b].Top;
    });
    return order;
}

bool MakeSpriteAlphaImage(TDIBSurface& sprite, int32_t background, uint32_t backgroundValue,
                          TDIBSurface& image) {
    if (sprite.GetEmpty()) return false;
    // Without a plane there is nothing to tell the sprite from its surroundings.
    if (background == sbAlpha && !sprite.AlphaPlane) return false;
    image.SetSwappable(false);
    image.CopyFrom(sprite);
    if (image.BitCount != 24) image.SetBitCount(24);
    image.CreateAlpha();
    uint8_t* alpha = image.AlphaPlane->GetTopPBits();
    const int64_t alphaLine = image.AlphaPlane->NextLine;
    // The alpha is read from the sprite, not from the image, whose plane is being written.
    const uint8_t* own = sprite.AlphaPlane ? sprite.AlphaPlane->GetTopPBitsReadOnly() : nullptr;
    const int64_t ownLine = sprite.AlphaPlane ? sprite.AlphaPlane->NextLine : 0;
    // The comparison uses the sprite's raw pixels and not the 24-bit copy, because backgroundValue
    // is given in the sprite's own depth. In an 8-bit sprite two palette entries of equal colour
    // therefore stay different.
    const uint8_t* pixels = sprite.GetTopPBitsReadOnly();
    for (int32_t y = 0; y < sprite.Height; ++y)
        for (int32_t x = 0; x < sprite.Width; ++x) {
            uint8_t a = own ? own[y * ownLine + x] : 255;
            // The background wins over the sprite's own alpha, so a pixel of that colour becomes
            // transparent even where its alpha is 255.
            if (background != sbAlpha &&
                ReadRaw(pixels, sprite.NextLine, sprite.BitCount, x, y) == backgroundValue)
                a = 0;
            alpha[y * alphaLine + x] = a;
        }
    return true;
}

QImage SurfaceToArgb(TDIBSurface& surface) {
    if (surface.GetEmpty()) return {};
    TDIBSurface converted;
    TDIBSurface* source = &surface;
    // Only the colours need converting; the alpha is still read from the original surface, which
    // has the same size.
    if (surface.BitCount != 24) {
        converted.SetSwappable(false);
        converted.CopyFrom(surface);
        converted.SetBitCount(24);
        source = &converted;
    }
    QImage result(source->Width, source->Height, QImage::Format_ARGB32);
    const uint8_t* pixels = source->GetTopPBitsReadOnly();
    const uint8_t* alpha = surface.AlphaPlane ? surface.AlphaPlane->GetTopPBitsReadOnly() : nullptr;
    for (int32_t y = 0; y < source->Height; ++y) {
        auto* out = reinterpret_cast<QRgb*>(result.scanLine(y));
        const uint8_t* row = pixels + y * source->NextLine;
        const uint8_t* rowAlpha = alpha ? alpha + y * surface.AlphaPlane->NextLine : nullptr;
        // The bytes of a pixel lie in the order blue, green, red: the red of pixel 2 is byte 8.
        for (int32_t x = 0; x < source->Width; ++x)
            out[x] = qRgba(row[3 * x + 2], row[3 * x + 1], row[3 * x], rowAlpha ? rowAlpha[x] : 255);
    }
    return result;
}

void MakeSpritePictures(TSprite& sprite, int32_t background, uint32_t backgroundValue) {
    // Cleared first, so that a sprite without an alpha image does not keep pictures from an
    // earlier call.
    sprite.Picture = QImage();
    sprite.Thumbnail = QImage();
    TDIBSurface image;
    if (!sprite.Surface || !MakeSpriteAlphaImage(*sprite.Surface, background, backgroundValue, image)) return;
    sprite.Picture = SurfaceToArgb(image);
    const int32_t side = SpriteThumbnailSize;
    // The smaller ratio makes both sides fit: a 96 x 24 sprite gets 0.5 and becomes 48 x 12, drawn
    // 18 pixels down.
    const double scale = std::min(double(side) / image.Height, double(side) / image.Width);
    // A very thin sprite would round to nothing: 1 x 200 has a scale of 0.24, and its width is
    // raised from 0 to 1.
    const int32_t width = std::max(1, static_cast<int32_t>(std::nearbyint(image.Width * scale)));
    const int32_t height = std::max(1, static_cast<int32_t>(std::nearbyint(image.Height * scale)));
    // Pixel art keeps its pixels when it grows; only shrinking is smoothed.
    const QImage scaled = sprite.Picture.scaled(
        width, height, Qt::IgnoreAspectRatio, scale < 1 ? Qt::SmoothTransformation : Qt::FastTransformation);
    sprite.Thumbnail = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, and the scaled picture may leave margins.
    sprite.Thumbnail.fill(Qt::transparent);
    QPainter painter(&sprite.Thumbnail);
    painter.drawImage((side - width) / 2, (side - height) / 2, scaled);
}

TSpriteExtraction ExtractSprites(TDIBSurface& sheet, const TSpriteDetectSettings& settings,
                                 const std::atomic<bool>* abort,
                                 const std::function<void(int32_t)>& onProgress) {
    TSpriteExtraction result;
    // A setting outside the enum is moved to its nearest end, and the result reports the
    // background really used.
    result.Background = std::clamp(settings.Background, int32_t(sbAlpha), int32_t(sbBottomRight));
    // Nothing to search counts as done: Result stays 0 with no sprites.
    if (sheet.GetEmpty() || (result.Background == sbAlpha && !sheet.AlphaPlane)) return result;
    std::vector<TRect> rects;
    try {
        // Alpha goes into the fourth byte, where the detection's mask reads it.
        TDIBSurface work;
        // The alpha is merged into this copy, so the caller's sheet keeps its depth and plane.
        work.CopyFrom(sheet);
        if (work.AlphaPlane) {
            work.MergeAlphaTo32();
            work.FreeAlpha();
        }
        TSpriteDetectParams params;
        params.Abort = abort;
        params.MergeDistance = settings.Distance;
        params.MinWidth = settings.MinWidth;
        params.MinHeight = settings.MinHeight;
        if (result.Background == sbAlpha) {
            // Only a fourth byte of 0 is background; a pixel with alpha 1 already belongs to a
            // sprite.
            params.BackgroundMask = 0xFF000000u;
            params.BackgroundValue = 0;
        } else {
            const bool right = result.Background == sbTopRight || result.Background == sbBottomRight;
            const bool bottom = result.Background == sbBottomLeft || result.Background == sbBottomRight;
            // For the bottom right of a 100 x 50 sheet this reads pixel 99, 49. On a merged sheet
            // the value includes that pixel's alpha, which the default full mask compares too.
            params.BackgroundValue = work.GetPixel(right ? work.Width - 1 : 0, bottom ? work.Height - 1 : 0);
            // Sprites cut from a 32-bit copy are stored with 24 bits, so the fourth byte is
            // removed to let their raw pixels match.
            result.BackgroundValue = params.BackgroundValue & 0xFFFFFF;
        }
        TDIBSurface output;
        output.SetSwappable(false);
        // The size is only a start, as the detection resizes the surface for each sprite.
        SetDIBSize(output, 8, 8, GetDIBColorDepth(work));
        const bool done = DetectSprites(
            work, params, &output,
            [&](int32_t, const TRect& rect, TDIBSurface* found) {
                TSprite sprite;
                sprite.Rect = rect;
                try {
                    // The detection reuses its output for the next group, so each sprite needs a
                    // surface of its own.
                    sprite.Surface = std::make_unique<TDIBSurface>();
                    // A 32-bit sprite becomes 24 bits with its fourth bytes as alpha.
                    sprite.Surface->AssignDIB32(*found, 2);
                    MakeSpritePictures(sprite, result.Background, result.BackgroundValue);
                } catch (const std::bad_alloc&) {
                    return; // this one is skipped
                }
                // Added only once the surface and pictures exist, so a skipped sprite leaves no
                // rectangle behind. The indexes from OrderSpritesByPlace are applied to
                // result.Sprites and need both lists to match.
                rects.push_back(rect);
                result.Sprites.push_back(std::move(sprite));
            },
            [&](int32_t percent, bool& stop) {
                stop = abort != nullptr && abort->load();
                if (!stop && onProgress) onProgress(percent);
            });
        if (!done) result.Result = 1;
    } catch (const std::bad_alloc&) {
        // This handler must precede the one for std::exception, the base class of std::bad_alloc,
        // which would otherwise take it.
        result.Result = 2;
        result.Error = LangOr("Message", "OutOfMemory", "Out of memory");
    } catch (const std::exception& e) {
        result.Result = 2;
        result.Error = e.what();
    }
    // Runs after a stop or a failure as well, so the sprites found until then come back in order.
    // Each index occurs once, so no sprite is moved from twice.
    std::vector<TSprite> ordered;
    ordered.reserve(result.Sprites.size());
    for (size_t i : OrderSpritesByPlace(rects))
        ordered.push_back(std::move(result.Sprites[i]));
    result.Sprites = std::move(ordered);
    return result;
}

} // namespace vell
