/*
 * Gives image readers their message texts, guards against oversized images, and small steps on
 * pixels and streams. Each text is looked up by key in an installable source and falls back to
 * English, and refusals are thrown as exceptions carrying that text. The size checks work from
 * declared numbers alone, so a reader can call them before it allocates. Text sources and limits
 * are atomics shared by the whole process, so a change affects every later call on any thread.
 */
#include "raster/CodecUtil.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>

#include "platform/Exceptions.h"
#include "platform/StrFormat.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"

namespace vell {

const char* const CannotLoadImage = "Cannot load image";

void RaiseCannotLoad() {
    throw EInvalidGraphic(CodecText("CannotLoadImage", CannotLoadImage));
}

namespace {
std::atomic<TCodecTextSource> CodecTextSource{nullptr};
} // namespace

void SetCodecTextSource(TCodecTextSource source) {
    CodecTextSource.store(source);
}

// The source pointer is loaded once into a local, so a concurrent SetCodecTextSource cannot change
// it between the null test and the call.
std::string CodecText(const char* key, const char* english) {
    const TCodecTextSource source = CodecTextSource.load();
    std::string text = source != nullptr ? source(key) : std::string();
    return text.empty() ? std::string(english) : text;
}

void RaiseCannotLoad(const char* key, const char* english) {
    throw EInvalidGraphic(CodecText(key, english));
}

// Data that ends early loses everything from firstMissing down, so the last lost row is height -
// 1.
std::string RowsLostText(int32_t firstMissing, int32_t height) {
    return RowsLostText(firstMissing, height - 1, height);
}

// Rows come in 0-based and are shown 1-based: first 4, last 9, height 10 reads "rows 5-10 of 10".
// A single row has its own key, so that languages can word the singular.
std::string RowsLostText(int32_t first, int32_t last, int32_t height) {
    if (first == last)
        return Format(CodecText("RowLost", "row %d of %d could not be read").c_str(), first + 1, height);
    return Format(CodecText("RowsLost", "rows %d-%d of %d could not be read").c_str(), first + 1, last + 1,
                  height);
}

std::string PaletteLacksText() {
    return CodecText("PaletteLacks", "pixels use colours the file's palette lacks");
}

bool RowsUseIndexesOutside(const uint8_t* top, int64_t next, int32_t width, int32_t height, int32_t bits,
                           int32_t first, int32_t end) {
    if (bits != 1 && bits != 4 && bits != 8) return false;
    // Clamping makes the next test exact: at 4 bits a range of -1 to 20 becomes 0 to 16, which
    // covers each possible index, so no row is read.
    first = std::max(first, 0);
    end = std::min(end, 1 << bits);
    if (first == 0 && end >= (1 << bits)) return false;
    bool outside[256];
    // One flag per index value turns the range test into a single lookup per pixel. All 256
    // entries are filled whatever the depth.
    for (int32_t i = 0; i < 256; ++i)
        outside[i] = i < first || i >= end;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = top + int64_t(y) * next;
        if (bits == 8) {
            for (int32_t x = 0; x < width; ++x)
                if (outside[row[x]]) return true;
        } else if (bits == 4) {
            // The even pixel sits in the high half of its byte, the odd one in the low half.
            for (int32_t x = 0; x < width; ++x)
                if (outside[(row[x >> 1] >> ((x & 1) != 0 ? 0 : 4)) & 15]) return true;
        } else {
            // The leftmost pixel is the top bit: x = 10 is byte 1, shifted down by 5.
            for (int32_t x = 0; x < width; ++x)
                if (outside[(row[x >> 3] >> (7 - (x & 7))) & 1]) return true;
        }
    }
    return false;
}

bool UsesIndexesOutside(TDIB& image, int32_t first, int32_t end) {
    if (image.BitCount > 8 || image.GetEmpty()) return false;
    // Tested before the pixels are asked for, because that call may decompress the image and pins
    // it.
    if (first <= 0 && end >= (1 << image.BitCount)) return false;
    return RowsUseIndexesOutside(image.GetTopPBitsReadOnly(), image.NextLine, image.Width, image.Height,
                                 image.BitCount, first, end);
}

bool LoadBmpWithAlpha(TDIBSurface& surface, TStream& stream, bool useAlpha) {
    if (!useAlpha) {
        surface.LoadFromStream(stream);
        return false;
    }
    // The plane is attached only when the split load returns true; otherwise it is destroyed here.
    // It takes the surface's swappable setting before any pixels are loaded into it.
    auto plane = std::make_unique<TDIBSurface>();
    plane->SetSwappable(surface.GetSwappable());
    if (!surface.LoadFromStreamSplitAlpha(stream, plane.get())) return false;
    surface.AlphaPlane = std::move(plane);
    return true;
}

void AddReadLoss(std::string& loss, const std::string& more) {
    if (more.empty()) return;
    if (!loss.empty()) loss += "; ";
    loss += more;
}

std::vector<uint8_t> ReadStreamRest(TStream& stream) {
    int64_t position = stream.GetPosition();
    int64_t size = stream.GetSize();
    // A position at or past the end gives an empty vector instead of a negative size.
    std::vector<uint8_t> data(static_cast<size_t>(std::max<int64_t>(size - position, 0)));
    if (!data.empty()) stream.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
    return data;
}

namespace {
std::atomic<int64_t> LoadPixelLimit{int64_t(1) << 32};
} // namespace

int64_t GetLoadPixelLimit() {
    return LoadPixelLimit.load();
}
void SetLoadPixelLimit(int64_t bytes) {
    LoadPixelLimit.store(bytes);
}

namespace {
std::atomic<int64_t> DecodeAllowance{int64_t(256) << 20};
std::atomic<TImageTooLargeText> TooLargeTextSource{nullptr};

std::string TooLargeText(const char* key, const char* english) {
    const TImageTooLargeText source = TooLargeTextSource.load();
    std::string format = source != nullptr ? source(key) : std::string();
    return format.empty() ? english : format;
}
} // namespace

int64_t GetDecodeAllowance() {
    return DecodeAllowance.load();
}
void SetDecodeAllowance(int64_t bytes) {
    // A negative value becomes 0, which leaves only the ratio rule to admit an image.
    DecodeAllowance.store(std::max<int64_t>(bytes, 0));
}
void SetImageTooLargeTextSource(TImageTooLargeText source) {
    TooLargeTextSource.store(source);
}

// An image passes when it fits either the allowance or the ratio. With 256 MiB allowed, 300000
// source bytes admit 300000 * 1032 + 1024 = 309601024 pixel bytes, a little more than the
// allowance.
void CheckDeclaredPixels(int64_t width, int64_t height, int64_t pixelBytes, int64_t sourceBytes,
                         int64_t frames, int64_t ceiling) {
    sourceBytes = std::max<int64_t>(sourceBytes, 0);
    if (pixelBytes <= DecodeAllowance.load()) return;
    // The division comes first so that the product on the next line cannot overflow; a source too
    // large to multiply passes.
    if (sourceBytes > (INT64_MAX - ExpansionSlack) / MaxExpansionRatio ||
        pixelBytes <= sourceBytes * MaxExpansionRatio + ExpansionSlack)
        return;
    // Rounded up, so that the setting the message advises really covers the image: 300 MiB and one
    // byte gives 301.
    const int64_t mib = (pixelBytes + (int64_t(1) << 20) - 1) >> 20;
    // The ceiling is rounded down while the need is rounded up, so the message never advises a
    // setting above the ceiling.
    const int64_t most = std::min(ceiling, MaxDecodeAllowance) >> 20;
    const auto w = (long long)width, h = (long long)height, m = (long long)mib, b = (long long)sourceBytes;
    if (mib > most) {
        if (frames > 0)
            throw EImageTooLarge(
                Format(TooLargeText(
                           "FramesTooLargeAtAll",
                           "The animation declares %lld frames of %lld x %lld pixels (%lld MiB as they are "
                           "held), out of all proportion to its %lld bytes of data, and more than a file may "
                           "take at all (%lld MiB): it cannot be opened.")
                           .c_str(),
                       (long long)frames, w, h, m, b, (long long)most));
        throw EImageTooLarge(Format(
            TooLargeText("ImageTooLargeAtAll", "The image declares %lld x %lld pixels (%lld MiB), out of all "
                                               "proportion to its %lld bytes of data, and more than a file "
                                               "may take at all (%lld MiB): it cannot be opened.")
                .c_str(),
            w, h, m, b, (long long)most));
    }
    // The rounded size m is printed twice, once as the need and once as the value to set.
    if (frames > 0)
        throw EImageTooLarge(Format(
            TooLargeText(
                "FramesTooLarge",
                "The animation declares %lld frames of %lld x %lld pixels (%lld MiB as they are held), "
                "out of all proportion to its %lld bytes of data. To open it, raise [Common] "
                "DecodeLimitMB in the settings to %lld.")
                .c_str(),
            (long long)frames, w, h, m, b, m));
    throw EImageTooLarge(Format(
        TooLargeText("ImageTooLarge", "The image declares %lld x %lld pixels (%lld MiB), out of all "
                                      "proportion to its %lld bytes of data. To open it, raise [Common] "
                                      "DecodeLimitMB in the settings to %lld.")
            .c_str(),
        w, h, m, b, m));
}

void CheckLoadSize(int64_t width, int64_t height, int32_t bitCount) {
    if (width < 1 || height < 1 || width > 65535 || height > 65535)
        throw EInvalidGraphic(Format(CodecText("BadImageSize", "The image has an invalid size of %lld x %lld "
                                                               "pixels: width and height must be 1 to 65535.")
                                         .c_str(),
                                     (long long)width, (long long)height));
    // What the surface of that depth takes: a 1-bit picture of 40000 x 40000 is 191 MiB, not 6 GiB.
    const int64_t bytes = (width * bitCount + 31) / 32 * 4 * height;
    // Rows count in whole 32-bit words: 5 pixels of 24 bits are 120 bits and take 16 bytes. With
    // both sides at most 65535, a 32-bit image stays just under 16 GiB, far from overflowing.
    if (bytes > LoadPixelLimit.load()) {
        const int64_t mib = int64_t(1) << 20;
        // The need is rounded up and the limit down, so an image one byte over 4096 MiB is
        // reported as needing 4097.
        throw EInvalidGraphic(Format(CodecText("ImageNeedsMemory", "The image of %lld x %lld pixels needs %lld MiB "
                                                                "of memory, more than the %lld MiB an image may "
                                                                "take.")
                                         .c_str(),
                                     (long long)width, (long long)height, (long long)((bytes + mib - 1) / mib),
                                     (long long)(LoadPixelLimit.load() / mib)));
    }
}

// Stops at the first byte that is not 0, so a picture with real alpha is usually settled early,
// while an all-zero one is read in full.
bool FourthBytesAllZero(TDIBSurface& surface) {
    if (surface.BitCount != 32) return false;
    const uint8_t* top = surface.GetTopPBitsReadOnly();
    for (int32_t y = 0; y < surface.Height; ++y) {
        const uint8_t* row = top + int64_t(y) * surface.NextLine;
        for (int32_t x = 0; x < surface.Width; ++x)
            if (row[int64_t(x) * 4 + 3] != 0) return false;
    }
    return true;
}

// The alpha must be taken before SetBitCount(24), since the conversion drops the fourth bytes.
bool SplitAlpha32(TDIBSurface& surface) {
    if (surface.BitCount != 32 || surface.GetEmpty()) return false;
    bool real = !FourthBytesAllZero(surface);
    if (real) {
        surface.SetAlphaFrom32(surface);
    } else {
        surface.CreateAlpha();
        surface.FillAlphaOpaque();
    }
    surface.SetBitCount(24);
    return real;
}

std::string LowerExt(const std::string& fileName) {
    size_t slash = fileName.find_last_of('/');
    size_t dot = fileName.find_last_of('.');
    // A dot before the last slash belongs to a directory: "a.b/c" has no extension, while
    // "dir/Photo.PNG" gives "png".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = fileName.substr(dot + 1);
    // tolower is defined only for unsigned char values and EOF, so a negative char must be
    // converted first.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

} // namespace vell
