/*
 * Reads a picture file into a frame document under a memory ceiling and composes parts of its
 * frames over a checkerboard at a requested size. The constructor first merges layered frames into
 * their bottom pixel layer, because Compose reads layer 0 alone. Compose maps the requested area
 * to source columns and rows, has each row sampled by a reader chosen for the bit depth, and
 * averages the samples where the picture is reduced. Its sampling work therefore follows the area
 * asked for, not the size of the picture.
 */
#include "browser/PreviewImage.h"

#include "document/CustomLayer.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "platform/Exceptions.h"
#include "raster/CodecUtil.h"
#include "raster/DIBSurface.h"
#include "raster/DecodeBudget.h"
#include "raster/PixelAccess.h"
#include "raster/SaveOption.h"
#include "services/Lang.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vell {

namespace {

// Frame of several layers: layer 0 becomes the frame as one picture (its transparent colour turned
// into alpha), the others go.
void FlattenFrame(TFrame& frame) {
    TFastLayerList& layers = *frame.Layers;
    TCustomLayer* bottom = layers.GetLayer(0);
    // A frame with a single layer stays as it was read, so its transparent colour is still handled
    // by ShownKey when it is composed.
    if (layers.Count() < 2 || bottom == nullptr || !bottom->IsPixelLayer()) return;
    layers.Refresh();
    // Rendered into a separate surface, because the bottom layer is both part of the source and
    // the place the result goes.
    TDIBSurface flat;
    frame.RenderTo(flat);
    auto& pixels = static_cast<TFastLayer&>(*bottom);
    pixels.Surface->CopyFrom(flat);
    pixels.AlphaOn = pixels.Surface->AlphaPlane != nullptr;
    // The old layer's opacity, offset and visibility must not act on the merged picture, so they
    // are set to neutral values.
    pixels.Alpha = 255;
    pixels.Left = 0;
    pixels.Top = 0;
    pixels.Visible = true;
    // Deleting from the top down leaves layer 0, which now holds the picture, in place.
    while (layers.Count() > 1)
        layers.DeleteLayer(layers.Count() - 1);
}

// The picture pixel that sample i of k takes for shown pixel d, when size pixels are shown as shown.
inline int32_t SampleAt(int32_t d, int32_t i, int32_t k, int32_t size, int32_t shown) {
    // Takes the centre of slice i when the shown pixel is cut into k equal slices. With 100 pixels
    // shown as 50 and k = 2, shown pixel 3 takes 1300 / 200 = 6 and 1500 / 200 = 7. The product is
    // formed in 64 bits because large pictures at high zoom would overflow 32.
    const int64_t s = ((2 * int64_t(d) * k + 2 * i + 1) * size) / (2 * int64_t(k) * shown);
    return static_cast<int32_t>(std::clamp<int64_t>(s, 0, size - 1));
}

// Samples per shown pixel along one axis: 1 when enlarged, else 2. More would read more rows of a huge
// picture per shown row, and a repaint would grow with the picture again.
inline int32_t SamplesFor(int32_t size, int32_t shown) {
    return shown >= size ? 1 : 2;
}

// Mixes by a out of 255, and the 127 rounds to the nearest value: 200 over 255 at a = 128 gives
// (25600 + 32385 + 127) / 255 = 227. The result is opaque.
inline QRgb Blend(QRgb top, QRgb ground, uint32_t a) {
    const uint32_t b = 255 - a;
    const uint32_t r = (qRed(top) * a + qRed(ground) * b + 127) / 255;
    const uint32_t g = (qGreen(top) * a + qGreen(ground) * b + 127) / 255;
    const uint32_t bl = (qBlue(top) * a + qBlue(ground) * b + 127) / 255;
    return qRgb(static_cast<int>(r), static_cast<int>(g), static_cast<int>(bl));
}

// One frame's source as the composition reads it.
struct TSource {
    // Both surfaces are borrowed from the layer. A null Alpha means that Key decides what is
    // transparent.
    TDIBSurface* Pixels = nullptr;
    TDIBSurface* Alpha = nullptr;
    // Raw values drawn as transparent.
    TKeyTest Key{-1, 0};
    // Filled only for depths up to 8 bits; entries past a shorter colour table stay 0.
    std::array<QRgb, 256> Lut{};

    QRgb Colour(uint32_t raw) const {
        switch (Pixels->BitCount) {
        case 1:
        case 4:
        case 8:
            return Lut[raw & 0xFF];
        case 16: {
            uint8_t r, g, b;
            Pixels->PixelToRGB(raw, r, g, b);
            return qRgb(r, g, b);
        }
        default:
            // The top byte is replaced by full opacity, since coverage is taken from the alpha
            // plane and not from the pixel value.
            return 0xFF000000u | (raw & 0xFFFFFF);
        }
    }
};

template <class Pix>
void SampleRow(const TSource& src, int32_t sy, const std::vector<int32_t>& cols, QRgb* out) {
    const uint8_t* row = src.Pixels->GetScanLineReadOnly(sy);
    const uint8_t* alpha = src.Alpha ? src.Alpha->GetScanLineReadOnly(sy) : nullptr;
    // The board is measured in picture pixels, so its squares scale with the zoom and meet up
    // between separately painted parts.
    const bool rowOdd = ((sy / PreviewCheckerSize) & 1) != 0;
    for (size_t c = 0; c < cols.size(); ++c) {
        const int32_t sx = cols[c];
        const QRgb ground =
            (((sx / PreviewCheckerSize) & 1) != 0) != rowOdd ? PreviewCheckerSilver : PreviewCheckerWhite;
        const uint32_t raw = Pix::Get(row, sx);
        // The alpha plane takes precedence over the key. Values 0 and 255 skip the blend, as their
        // result is simply the ground or the picture.
        if (alpha != nullptr) {
            const uint32_t a = alpha[sx];
            out[c] = a == 255 ? src.Colour(raw) : a == 0 ? ground : Blend(src.Colour(raw), ground, a);
        } else if (src.Key.Match(raw)) {
            out[c] = ground;
        } else {
            out[c] = src.Colour(raw);
        }
    }
}

void SampleSourceRow(const TSource& src, int32_t sy, const std::vector<int32_t>& cols, QRgb* out) {
    switch (src.Pixels->BitCount) {
    case 1:
        return SampleRow<TPix1>(src, sy, cols, out);
    case 4:
        return SampleRow<TPix4>(src, sy, cols, out);
    case 8:
        return SampleRow<TPix8>(src, sy, cols, out);
    case 16:
        return SampleRow<TPix16>(src, sy, cols, out);
    case 24:
        return SampleRow<TPix24>(src, sy, cols, out);
    default:
        return SampleRow<TPix32>(src, sy, cols, out);
    }
}

} // namespace

// Gives the key that composing a layer has to honour. With alpha in use the frame's transparent
// colour is set aside, so opaque pixels that happen to have that colour stay visible.
TKeyTest ShownKey(TFrame& frame, TCustomLayer& layer) {
    const TDIBSurface* pixels = layer.GetSurface();
    if (pixels == nullptr || layer.HasAlpha()) return TKeyTest(-1, 0);
    return TKeyTest(frame.TransColor, pixels->BitCount);
}

// Flattening has to come before the size is read, because it replaces the surface of layer 0.
// Width, height and depth describe the first frame only.
TPreviewImage::TPreviewImage(std::unique_ptr<TFrameList> doc) : FDoc(std::move(doc)) {
    for (int32_t i = 0; i < FDoc->Count(); ++i)
        FlattenFrame(*FDoc->GetFrameRaw(i));
    if (FDoc->Count() > 0) {
        TCustomLayer* layer = FDoc->GetFrameRaw(0)->Layers->GetLayer(0);
        if (TDIBSurface* s = layer ? layer->GetSurface() : nullptr) {
            FWidth = s->Width;
            FHeight = s->Height;
        }
        FBpp = FDoc->GetBpp();
    }
}

TPreviewImage::~TPreviewImage() {
    // Members are destroyed only after this body, so the document is dropped by hand to have its
    // memory free before it is given back.
    FDoc.reset();
    if (FHeldBytes >= TrimAfterDecodeBytes) GiveBackFreedMemory();
}

std::unique_ptr<TPreviewImage> TPreviewImage::Load(const std::string& path) {
    // The editor's ceiling on an image's pixel memory holds for all that reading the file makes, whatever
    // its reader checks itself.
    TDecodeBudget budget(GetLoadPixelLimit());
    std::unique_ptr<TPreviewImage> image;
    try {
        auto doc = std::make_unique<TFrameList>();
        TSaveOption options{};
        doc->AviImportMode = 1; // a clip shows its first picture, without asking
        doc->LoadFromFile(path, options, {}, false, true);
        image = std::make_unique<TPreviewImage>(std::move(doc));
        // The peak is kept so that the destructor can tell whether this picture was large enough
        // to be worth a trim.
        image->FHeldBytes = budget.Peak();
    } catch (...) {
        // A failure with the budget exceeded is swallowed here, so that the message about the
        // ceiling replaces the reader's own. Other errors pass through unchanged.
        if (!budget.Exceeded()) throw;
    }
    if (budget.Exceeded()) {
        // Whatever the reader made of the refusal (frames read before it), the file is past the ceiling.
        image.reset();
        GiveBackFreedMemory();
        std::string text = LangManager ? LangManager->GetText("Browser", "PreviewOverBudget") : std::string();
        if (text.empty()) text = "Reading it needs more than %d MB of pixel memory, the most an image may take.";
        // Bytes to MB by shifting: 268435456 >> 20 is 256.
        const std::string mb = std::to_string(budget.Limit() >> 20);
        const size_t at = text.find("%d");
        // A translation without the placeholder is shown as it stands.
        if (at != std::string::npos) text.replace(at, 2, mb);
        throw EVellError(text);
    }
    // A reader may return normally with nothing usable. This check ensures that a returned image
    // has a frame and a positive size.
    if (image->FrameCount() == 0 || image->Width() <= 0 || image->Height() <= 0) {
        std::string text = LangManager ? LangManager->GetText("Message", "CannotLoadImage") : std::string();
        throw EVellError(text.empty() ? "Cannot load image" : text);
    }
    return image;
}

int32_t TPreviewImage::FrameCount() const {
    return FDoc->Count();
}

int32_t TPreviewImage::Delay(int32_t frame) const {
    const TFrame* f = FDoc->GetFrameRaw(frame);
    return f ? f->Delay : 0;
}

// The area is in shown pixels and is clipped to the shown size. The result has the size of the
// clipped part, so a caller has to draw it at that part's corner; a null image means there was
// nothing to compose.
QImage TPreviewImage::Compose(int32_t frameIndex, const QRect& area, int32_t shownWidth,
                              int32_t shownHeight) {
    const QRect rect = area.intersected(QRect(0, 0, shownWidth, shownHeight));
    if (rect.isEmpty() || FrameCount() == 0) return {};
    TFrame* frame = FDoc->GetFrameRaw(std::clamp(frameIndex, 0, FrameCount() - 1));
    TCustomLayer* layer = frame->Layers->GetLayer(0);
    TSource src;
    src.Pixels = layer ? layer->GetSurface() : nullptr;
    if (src.Pixels == nullptr || src.Pixels->GetEmpty()) return {};
    if (layer->HasAlpha()) src.Alpha = src.Pixels->AlphaPlane.get();
    src.Key = ShownKey(*frame, *layer);
    if (src.Pixels->BitCount <= 8) {
        const TColorTable& table = src.Pixels->ImageColorTable();
        for (size_t i = 0; i < table.size(); ++i)
            src.Lut[i] = qRgb(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue);
    }

    const int32_t w = src.Pixels->Width;
    const int32_t h = src.Pixels->Height;
    // Each axis is decided on its own: 4000 x 3000 shown as 1000 x 750 takes 2 x 2 = 4 samples per
    // pixel, while an enlargement on both axes takes one.
    const int32_t kx = SamplesFor(w, shownWidth);
    const int32_t ky = SamplesFor(h, shownHeight);
    const int32_t outWidth = rect.width();
    // The columns are the same for every row, so they are worked out once. The kx entries of one
    // shown pixel lie side by side.
    std::vector<int32_t> cols(size_t(outWidth) * kx);
    for (int32_t x = 0; x < outWidth; ++x)
        for (int32_t i = 0; i < kx; ++i)
            cols[size_t(x) * kx + i] = SampleAt(rect.left() + x, i, kx, w, shownWidth);
    std::vector<QRgb> samples(cols.size());
    std::vector<uint32_t> sums(size_t(outWidth) * 3);
    const uint32_t count = uint32_t(kx) * ky;

    QImage out(rect.size(), QImage::Format_RGB32);
    if (out.isNull()) throw std::bad_alloc();
    int32_t lastRow = -1;
    for (int32_t y = 0; y < rect.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        // With one sample per pixel the row needs no averaging and is written straight into the
        // image.
        if (count == 1) {
            // Enlarged rows repeat their picture row.
            const int32_t sy = SampleAt(rect.top() + y, 0, 1, h, shownHeight);
            // Source rows never go backwards, so comparing with the last one is enough. For 10
            // rows shown as 40, shown rows 0 to 3 all use row 0. The initial -1 matches no row, so
            // the first line is never copied from above.
            if (sy == lastRow) {
                std::memcpy(line, out.constScanLine(y - 1), size_t(outWidth) * sizeof(QRgb));
            } else {
                SampleSourceRow(src, sy, cols, line);
                lastRow = sy;
            }
            continue;
        }
        std::fill(sums.begin(), sums.end(), 0u);
        for (int32_t j = 0; j < ky; ++j) {
            // The samples already lie over the board, so the hidden colour of a fully transparent
            // pixel cannot leak into the average.
            SampleSourceRow(src, SampleAt(rect.top() + y, j, ky, h, shownHeight), cols, samples.data());
            for (int32_t x = 0; x < outWidth; ++x) {
                uint32_t* sum = &sums[size_t(x) * 3];
                for (int32_t i = 0; i < kx; ++i) {
                    const QRgb c = samples[size_t(x) * kx + i];
                    sum[0] += qRed(c);
                    sum[1] += qGreen(c);
                    sum[2] += qBlue(c);
                }
            }
        }
        for (int32_t x = 0; x < outWidth; ++x) {
            const uint32_t* sum = &sums[size_t(x) * 3];
            // Adding half the count rounds to nearest: a sum of 10 over 4 samples gives 12 / 4 =
            // 3.
            line[x] = qRgb(static_cast<int>((sum[0] + count / 2) / count),
                           static_cast<int>((sum[1] + count / 2) / count),
                           static_cast<int>((sum[2] + count / 2) / count));
        }
    }
    // The picture may leave memory again once it is off screen.
    src.Pixels->ReleasePixelAccess();
    // The alpha plane is a surface of its own, so its access is released separately.
    if (src.Alpha) src.Alpha->ReleasePixelAccess();
    return out;
}

} // namespace vell
