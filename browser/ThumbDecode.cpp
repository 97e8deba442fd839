#include "browser/ThumbDecode.h"

#include "document/FastLayer.h"
#include "document/FileRegistry.h"
#include "formats/GifCompose.h"
#include "formats/GifImage.h"
#include "formats/Png.h"
#include "platform/JpegCoder.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/DIBBmp.h"
#include "raster/JpegCodec.h"
#include "raster/SaveOption.h"
#include "services/Settings.h"

#include <algorithm>
#include <cstring>

namespace vell {

namespace {

const char* const DecodedTypes[] = {".bmp", ".dib", ".png", ".jpg", ".jpeg", ".tga", ".tif", ".tiff"};

uint32_t Le16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t Le32(const uint8_t* p) {
    return Le16(p) | Le16(p + 2) << 16;
}
uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The picture's size from its header, for the choice of storage only (the codec checks everything).
// False when the header does not say.
bool PeekSize(TStream& stream, const std::string& type, int64_t& width, int64_t& height) {
    uint8_t head[32] = {};
    const int64_t got = stream.Read(head, sizeof head);
    stream.Seek(0, soBeginning);
    if (type == ".png") {
        if (got < 24 || std::memcmp(head + 12, "IHDR", 4) != 0) return false;
        width = Be32(head + 16);
        height = Be32(head + 20);
    } else if (type == ".bmp" || type == ".dib") {
        const int32_t base = head[0] == 'B' && head[1] == 'M' ? 14 : 0;
        if (got < base + 12) return false;
        if (Le32(head + base) == 12) {
            width = Le16(head + base + 4);
            height = Le16(head + base + 6);
        } else {
            width = static_cast<int32_t>(Le32(head + base + 4));
            height = static_cast<int32_t>(Le32(head + base + 8));
        }
        if (height < 0) height = -height;
    } else if (type == ".tga") {
        if (got < 18) return false;
        width = Le16(head + 12);
        height = Le16(head + 14);
    } else {
        return false;
    }
    // Beyond the limits the codec refuses the file anyway; the product below stays in range.
    return width > 0 && height > 0 && width <= MaxDIBDimension && height <= MaxDIBDimension;
}

// Plain memory unless the picture is huge or its size unknown.
bool PlainMemory(TStream& stream, const std::string& type) {
    int64_t width = 0, height = 0;
    return PeekSize(stream, type, width, height) && width * height * 4 <= ThumbPlainMemoryLimit;
}

// The target size of the cell for a picture of w x h, as ScaleForCell computes it.
void CellTarget(int64_t w, int64_t h, const TThumbLoadParams& params, int32_t& tw, int32_t& th) {
    tw = static_cast<int32_t>(w);
    th = static_cast<int32_t>(h);
    const double factor = CellScale(tw, th, params.Size, params.ZoomSmall, params.ZoomSmallPixelPerfect);
    if (factor < 1.0) ScaledSize(tw, th, factor, tw, th);
}

// The JPEG at the smallest of libjpeg's scales that still covers the cell, at 24 bits.
void DecodeJpegForCell(TStream& stream, const TThumbLoadParams& params, TThumbPicture& picture) {
    const std::vector<uint8_t> data = ReadStreamRest(stream);
    const int64_t size = static_cast<int64_t>(data.size());
    auto run = [&](int32_t denom, auto&& body) {
        TDecodeJob job;
        if (size <= 0 || !DecodeHeader(job, data.data(), size, denom))
            RaiseJpegHeaderRefused(data.data(), size);
        body(job);
    };
    int32_t denom = 1;
    run(1, [&](TDecodeJob& job) {
        picture.Width = static_cast<int32_t>(job.Info.image_width);
        picture.Height = static_cast<int32_t>(job.Info.image_height);
        // Refused as the whole decode would be, whatever the scale.
        CheckLoadSize(job.Info.image_width, job.Info.image_height, 24);
        int32_t tw = 0, th = 0;
        CellTarget(picture.Width, picture.Height, params, tw, th);
        denom = JpegScaleDenom(picture.Width, picture.Height, tw, th);
    });
    run(denom, [&](TDecodeJob& job) {
        const int64_t width = job.Info.output_width, height = job.Info.output_height;
        CheckLoadSize(width, height, 24);
        if (job.Info.out_color_space == JCS_CMYK ? job.Info.output_components != 4
                                                 : job.Info.output_components != 3)
            RaiseCannotLoad();
        TDIBSurface& dest = *picture.Surface;
        dest.SetSwappable(width * height * 4 > ThumbPlainMemoryLimit);
        dest.SetSize(static_cast<int32_t>(width), static_cast<int32_t>(height), 24);
        std::vector<uint8_t> cmyk(job.Info.out_color_space == JCS_CMYK ? size_t(width) * 4 : 0);
        if (!DecodeRows(job, dest.GetTopPBits(), dest.NextLine, cmyk.empty() ? nullptr : cmyk.data()))
            RaiseCannotLoad();
        dest.ReleasePixelAccess();
        // What the whole decode would say was lost (data ended early or corrupt), in the file's rows.
        picture.Loss = JpegLossText(job, denom, picture.Height);
    });
    picture.Bpp = 24;
}

// A bitmap of 1 to 8 bits, RLE or not, far larger than its cell: every step-th pixel of it as an 8-bit
// picture at least twice the cell's size, read from the codes or rows as they are (raster/DIBBmp.h),
// instead of the whole picture at 24 bits. False, with s untouched, where a whole decode is cheap.
bool SampleIndexedForCell(TDIBSurface& s, const TThumbLoadParams& params, TThumbPicture& picture) {
    const int32_t bits = s.BitCount;
    if (bits < 1 || bits > 8 || s.GetEmpty()) return false;
    int32_t tw = 0, th = 0;
    CellTarget(s.Width, s.Height, params, tw, th);
    const int32_t step = std::min(s.Width / (2 * tw), s.Height / (2 * th));
    if (step < 2 || int64_t(s.Width) * s.Height * 3 <= ThumbSampleAbove) return false;
    auto sampled = std::make_unique<TDIBSurface>();
    sampled->SetSwappable(false);
    sampled->SetSize(s.Width / step, s.Height / step, 8);
    TColorTable table{};
    const int32_t colors = 1 << bits;
    for (int32_t i = 0; i < colors; ++i)
        table[size_t(i)] = s.ColorTable[size_t(i)];
    sampled->ColorTable = table;
    sampled->UpdatePalette();
    SampleIndexedDIB(s.Image(), sampled->Image(), step);
    picture.Width = s.Width;
    picture.Height = s.Height;
    picture.Bpp = GetDIBColorDepth(s);
    picture.Surface = std::move(sampled);
    return true;
}

// The PNG as the PNG reader hands it to a layer; bgColor becomes its background chunk's colour, key its
// transparent palette index (-1 none). False when the file gives a transparent colour rather than an
// index: which pixels that makes transparent is the document reader's to say.
bool DecodePng(TStream& stream, TDIBSurface& s, int32_t& bgColor, int32_t& key, std::string& loss) {
    TGLDPNG png;
    png.KeepLowDepth = true;
    TDIB alpha;
    alpha.SetSwappable(s.GetSwappable());
    png.SetImageTarget(&s);
    png.SetAlphaTarget(&alpha);
    png.LoadFromStream(stream);
    loss = png.ReadLoss;
    AssignFromPNG(s, png);
    if (png.HasAlpha) AssignAlphaFromPNG(s, alpha);
    if (const int32_t transparent = png.GetTransparentColor(); transparent != -1) {
        if (!(transparent & PngIndexFlag)) return false;
        const int32_t index = transparent & 0xFFFFFF;
        if (s.BitCount <= 8 && index < (1 << s.BitCount)) key = index;
    }
    const int32_t bg = png.BackgroundColor;
    if (bg == -1) return true;
    if (bg & PngIndexFlag) {
        const int32_t index = bg & 0xFFFFFF;
        if (s.BitCount <= 8 && index < (1 << s.BitCount)) {
            const TRGBQuad& q = s.ColorTable[size_t(index)];
            bgColor = q.rgbRed | q.rgbGreen << 8 | q.rgbBlue << 16;
        }
    } else {
        bgColor = bg & 0xFFFFFF;
    }
    return true;
}

// The source pixel Qt's nearest scaling of count pixels to target takes for each target pixel: asked of
// Qt itself on one row of numbered pixels, in the format the surface's bitmap has, so the choice is Qt's
// to the last rounding. Qt samples rows and columns apart, so one row and one column say it all.
std::vector<int32_t> NearestMap(int32_t count, int32_t target, bool columns) {
    QImage probe(columns ? count : 1, columns ? 1 : count, QImage::Format_BGR888);
    for (int32_t i = 0; i < count; ++i) {
        uchar* p = columns ? probe.scanLine(0) + 3 * i : probe.scanLine(i);
        p[0] = uchar(i);
        p[1] = uchar(i >> 8);
        p[2] = uchar(i >> 16);
    }
    const QImage scaled = probe.scaled(columns ? target : 1, columns ? 1 : target, Qt::IgnoreAspectRatio,
                                       Qt::FastTransformation);
    std::vector<int32_t> map(static_cast<size_t>(target));
    for (int32_t i = 0; i < target; ++i) {
        const uchar* p = columns ? scaled.constScanLine(0) + 3 * i : scaled.constScanLine(i);
        map[static_cast<size_t>(i)] = std::clamp(p[0] | p[1] << 8 | p[2] << 16, 0, count - 1);
    }
    return map;
}

} // namespace

QImage NearestScaled(TDIBSurface& source, int32_t width, int32_t height) {
    const std::vector<int32_t> columns = NearestMap(source.Width, width, true);
    const std::vector<int32_t> rows = NearestMap(source.Height, height, false);
    QImage image(width, height, QImage::Format_RGB888);
    if (image.isNull()) throw std::bad_alloc();
    const uint8_t* top = source.GetTopPBitsReadOnly();
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = top + rows[static_cast<size_t>(y)] * source.NextLine;
        uchar* out = image.scanLine(y);
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* p = row + 3 * columns[static_cast<size_t>(x)];
            out[3 * x] = p[2];
            out[3 * x + 1] = p[1];
            out[3 * x + 2] = p[0];
        }
    }
    source.ReleasePixelAccess();
    return image;
}

int32_t CountGifFrames(TStream& stream) {
    TGIFImage image;
    // Every frame's pixel data is skipped undecoded: nothing of it lies inside an empty clip.
    image.OnFrameDescriptor = [](TGIFSubImage& frame) { frame.SetDecodeClip(TRect{0, 0, 0, 0}); };
    try {
        image.LoadFromStream(stream);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // A file damaged further on: the frames before the damage, as the composer keeps them.
    }
    return image.Images.Count();
}

TThumbGif DecodeThumbGif(const std::string& path, const TThumbGifFrame& onFrame, int32_t maxFrames) {
    TMemoryStream memory;
    memory.LoadFromFile(path);
    TGIFComposer composer;
    composer.LoadFromStream(memory, maxFrames);
    TThumbGif gif;
    gif.Width = composer.ScreenWidth();
    gif.Height = composer.ScreenHeight();
    gif.FrameCount = composer.Count();
    // Only the first frames are composed; the count is the file's all the same, and so is a cut or
    // damage further on, which the document reader reports for the file.
    // The whole file's frames are read for that as the document reader reads them, their pixels left
    // undecoded.
    std::string lossLater;
    if (maxFrames > 0 && gif.FrameCount >= maxFrames) {
        memory.SetPosition(0);
        TGIFComposer whole;
        try {
            whole.LoadFromStream(memory);
            gif.FrameCount = std::max(gif.FrameCount, whole.Count());
            lossLater = whole.Loss(whole.Count());
        } catch (const GIFException&) {
            // Nothing past the frames composed could be read: they were read as the composer read them.
        }
    }
    // Plain memory unless the pictures are huge: each lives only until it is scaled for the cell.
    composer.SwappableSurfaces = int64_t(gif.Width) * gif.Height * 4 > ThumbPlainMemoryLimit;
    gif.Bpp = composer.ComposeAll(0, onFrame);
    // Known once the frames are composed: colours their tables lack.
    gif.Loss = composer.Loss(composer.Count());
    if (gif.Loss.empty()) gif.Loss = lossLater;
    return gif;
}

void TransparentOverWhite(TDIBSurface& picture, const TKeyTest& key) {
    if (!key.Active || picture.GetEmpty()) return;
    const int32_t bits = picture.GetBitCount();
    if (bits <= 8) {
        // Only the pixels of the index show the entry: another entry of the same colour stays as it is.
        picture.ColorTable[size_t(key.Key)] = TRGBQuad{255, 255, 255, 0};
        picture.UpdatePalette();
        return;
    }
    // White in the picture's own pixel format; at 32 bits the top byte stays as it is.
    const uint32_t white = bits == 16 ? picture.ColorToPixel(0xFFFFFF) : 0xFFFFFFu;
    DispatchBits(bits, [&](auto pix) {
        using TPix = decltype(pix);
        for (int32_t y = 0; y < picture.Height; ++y) {
            uint8_t* row = picture.GetScanLine(y);
            for (int32_t x = 0; x < picture.Width; ++x) {
                const uint32_t raw = TPix::Get(row, x);
                if (key.Match(raw)) TPix::Set(row, x, (raw & ~key.Mask) | white);
            }
        }
    });
    picture.ReleasePixelAccess();
}

bool HasThumbDecoder(const std::string& type) {
    for (const char* decoded : DecodedTypes)
        if (type == decoded) return HasImageReader(type) && !HasDocumentReader(type);
    return false;
}

TThumbPicture DecodeThumbPicture(const std::string& path, const std::string& type,
                                 const TThumbLoadParams& params) {
    TThumbPicture picture;
    picture.Surface = std::make_unique<TDIBSurface>();
    TDIBSurface& s = *picture.Surface;
    TFileStream stream(path, fmOpenRead);
    if (type == ".jpg" || type == ".jpeg") {
        DecodeJpegForCell(stream, params, picture);
        return picture;
    }
    // The codecs as the layer loader calls them, into plain memory.
    int32_t bgColor = 0xFFFFFF;
    TSaveOption options{};
    if (type != ".tif" && type != ".tiff") s.SetSwappable(!PlainMemory(stream, type));
    int32_t key = -1;
    if (type == ".png") {
        if (!DecodePng(stream, s, bgColor, key, picture.Loss)) {
            picture.Surface.reset();
            return picture;
        }
    } else if (type == ".tga") {
        s.LoadTGA(stream, key, options, true);
        picture.Loss = options.ReadLoss;
    } else if (type == ".tif" || type == ".tiff") {
        s.LoadTIFF(stream, options);
        picture.Loss = options.ReadLoss;
    } else {
        s.LoadFromStream(stream);
        picture.Loss = s.LoadLoss;
        if (SampleIndexedForCell(s, params, picture)) return picture;
        if (s.BitCount == 32) SplitAlpha32(s);
    }
    if (s.GetEmpty()) throw EInvalidGraphic("Cannot load image");
    // Only an alpha chunk is sure to be real; top bytes of other files may all be 0.
    if (s.AlphaPlane && type != ".png") KeepAlphaOrOpaque(s);
    picture.Width = s.Width;
    picture.Height = s.Height;
    picture.Bpp = GetDIBColorDepth(s);
    if (AppSettings.LoadAlpha && picture.Bpp >= 15 && !s.AlphaPlane) {
        s.CreateAlpha();
        s.FillAlphaOpaque();
    }
    if (!s.AlphaPlane) {
        // The pixels of a transparent colour show white, as they do where the document shows them.
        TransparentOverWhite(s, TKeyTest(key, s.BitCount));
        return picture;
    }
    // The composite: the background colour, the picture drawn over it by its alpha.
    if (s.BitCount != 24) {
        picture.Surface.reset();
        return picture;
    }
    auto composite = std::make_unique<TDIBSurface>();
    composite->SetSwappable(s.GetSwappable());
    composite->SetSize(s.Width, s.Height, 24);
    composite->FillRect(composite->GetBounds(), composite->ColorToPixel(bgColor));
    composite->DrawAlpha(0, 0, s, s.GetBounds(), 255);
    picture.Surface = std::move(composite);
    return picture;
}

} // namespace vell
