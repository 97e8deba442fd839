#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <vector>

#include "platform/MathUtil.h"
#include "raster/Blit.h"
#include "raster/DIBSurface.h"
#include "raster/Effects.h"
#include "raster/PixelAccess.h"
#include "raster/RowSplit.h"
#include "raster/ToneTables.h"

namespace vell {

// clang-format off
const TConvolutionKernel KernelBlur = {
    0, 0, 0, 0, 0,   0, 1, 1, 1, 0,   0, 1, 1, 1, 0,   0, 1, 1, 1, 0,   0, 0, 0, 0, 0,   9, 0};
const TConvolutionKernel KernelBlurMore = {
    1, 1, 1, 1, 1,   1, 1, 1, 1, 1,   1, 1, 1, 1, 1,   1, 1, 1, 1, 1,   1, 1, 1, 1, 1,   25, 0};
const TConvolutionKernel KernelEmboss = {
    0, 0, 0, 0, 0,   0, 0, -2, 0, 0,  0, 0, 0, 0, 0,   0, 0, 2, 0, 0,   0, 0, 0, 0, 0,   4, 128};
const TConvolutionKernel KernelEmbossMore = {
    0, 0, 0, 0, 0,   0, 0, -4, 0, 0,  0, 0, 0, 0, 0,   0, 0, 4, 0, 0,   0, 0, 0, 0, 0,   1, 128};
const TConvolutionKernel KernelFindEdges = {
    0, 0, 0, 0, 0,   0, 0, 1, 0, 0,   0, 1, -4, 1, 0,  0, 0, 1, 0, 0,   0, 0, 0, 0, 0,   1, 0};
const TConvolutionKernel KernelFindEdges2 = {
    0, 0, 0, 0, 0,   0, -1, 0, 1, 0,  0, -1, 0, 1, 0,  0, -1, 0, 1, 0,  0, 0, 0, 0, 0,   1, 0};
const TConvolutionKernel KernelSharpen = {
    0, 0, 0, 0, 0,   0, 0, -1, 0, 0,  0, -1, 6, -1, 0, 0, 0, -1, 0, 0,  0, 0, 0, 0, 0,   2, 0};
const TConvolutionKernel KernelSharpenMore = {
    0, 0, 0, 0, 0,   0, -1, -1, -1, 0, 0, -1, 10, -1, 0, 0, -1, -1, -1, 0, 0, 0, 0, 0, 0,  2, 0};
// clang-format on

uint32_t RandomEffectSeed() {
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard lock(mutex);
    return static_cast<uint32_t>(generator());
}

namespace {

bool HasPixels(const TDIB& dib) {
    int32_t b = dib.BitCount;
    return dib.Size != 0 && dib.Width > 0 && dib.Height > 0 &&
           (b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32);
}

int64_t PixelCount(const TDIB& dib) {
    return int64_t(dib.Width) * dib.Height;
}

// Runs effect(top, nextLine) on the 24-bit rows of rect (inside the surface): the surface's own at 24
// bits, otherwise those of a copy of rect that is then drawn back in the surface's depth, so 16- and
// 32-bit rows never see three-byte writes and pixels outside rect keep their raw values. top is the
// address of rect's top-left pixel.
template <typename F> void Through24(TDIBSurface& s, const TRect& rect, F&& effect) {
    if (s.BitCount == 24) {
        effect(s.GetTopPBits() + rect.Top * s.NextLine + int64_t(rect.Left) * 3, s.NextLine);
        return;
    }
    int32_t w = rect.Right - rect.Left, h = rect.Bottom - rect.Top;
    TDIB work;
    work.SetSwappable(false);
    if (w == s.Width && h == s.Height) {
        work.Assign(&s);
        work.ColorTable = s.ColorTable;
        work.UpdatePalette();
        work.PixelFormat = PixelFormat888();
        work.SetBitCount(24);
    } else {
        work.PixelFormat = PixelFormat888();
        work.SetSize(w, h, 24);
        BitBltDIB(work, 0, 0, w, h, s, rect.Left, rect.Top);
    }
    effect(work.GetTopPBits(), work.NextLine);
    if (s.BitCount != 32) {
        s.DrawConverted(rect.Left, rect.Top, work, -1);
        return;
    }
    // The top byte of 32-bit pixels may be an alpha value: only the colour bytes change.
    const uint8_t* from = work.GetTopPBitsReadOnly();
    uint8_t* to = s.GetTopPBits() + rect.Top * s.NextLine + int64_t(rect.Left) * 4;
    int64_t fromNext = work.NextLine, toNext = s.NextLine;
    const TDIBChannelFormat format = s.NowPixelFormat;
    bool sameMasks = format.SameMasks(PixelFormat888());
    uint32_t keepMask = ~(format.RedMask | format.GreenMask | format.BlueMask);
    SplitRows(h, int64_t(w) * h, [&](int32_t first, int32_t last) {
        for (int32_t y = first; y < last; ++y) {
            const uint8_t* p = from + y * fromNext;
            uint8_t* q = to + y * toNext;
            for (int32_t x = 0; x < w; ++x, p += 3, q += 4) {
                if (sameMasks) {
                    q[0] = p[0];
                    q[1] = p[1];
                    q[2] = p[2];
                    continue;
                }
                uint32_t old;
                std::memcpy(&old, q, 4);
                uint32_t value = PackDIBPixel(format, p[2], p[1], p[0]) | (old & keepMask);
                std::memcpy(q, &value, 4);
            }
        }
    });
}

struct TTap {
    int64_t Offset; // bytes from the target in the padded rows
    int32_t Weight;
};

// The arithmetic of one kernel: its taps, and how a sum becomes a channel value.
struct TKernelPlan {
    std::vector<TTap> Taps;
    int32_t Divisor = 1;
    int64_t Bias = 0;
    int64_t Range = 0; // every sum lies in -Range..Range
    // Sums of 16 bits: the channel value of sum s is Table[s + Range].
    std::vector<uint8_t> Table;

    TKernelPlan(const TConvolutionKernel& kernel, int64_t padBytes) {
        for (int k = 0; k < 25; ++k) {
            if (kernel[k] == 0) continue;
            int64_t dx = k / 5 - 2, dy = k % 5 - 2;
            Taps.push_back({dy * padBytes + dx * 3, kernel[k]});
            Range += std::abs(int64_t(kernel[k])) * 255;
        }
        Divisor = kernel[25] == 0 ? 1 : kernel[25];
        Bias = kernel[26];
        if (Range <= std::numeric_limits<int16_t>::max()) {
            Table.resize(static_cast<size_t>(2 * Range + 1));
            for (int64_t sum = -Range; sum <= Range; ++sum)
                Table[static_cast<size_t>(sum + Range)] = Channel(sum);
        }
    }
    uint8_t Channel(int64_t sum) const {
        return static_cast<uint8_t>(std::clamp<int64_t>(sum / Divisor + Bias, 0, 255));
    }
};

// The kernel's weighted sums of one padded row into out, in pieces that keep the sums in the nearest
// cache; Acc is wide enough for every sum, and the narrower it is the more sums a vector holds.
template <typename Acc>
void ConvolveRow(const uint8_t* base, const TKernelPlan& plan, int64_t bytes, std::vector<Acc>& acc,
                 uint8_t* out) {
    constexpr int64_t Piece = 4096;
    acc.resize(static_cast<size_t>(Piece));
    Acc* a = acc.data();
    for (int64_t start = 0; start < bytes; start += Piece) {
        const int64_t n = std::min(Piece, bytes - start);
        std::fill(a, a + n, Acc(0));
        for (const TTap& tap : plan.Taps) {
            const uint8_t* src = base + start + tap.Offset;
            const Acc w = static_cast<Acc>(tap.Weight);
            for (int64_t i = 0; i < n; ++i)
                a[i] = static_cast<Acc>(a[i] + w * static_cast<Acc>(src[i]));
        }
        uint8_t* o = out + start;
        if constexpr (sizeof(Acc) == 2) {
            const uint8_t* table = plan.Table.data() + plan.Range;
            for (int64_t i = 0; i < n; ++i)
                o[i] = table[a[i]];
        } else if constexpr (sizeof(Acc) == 4) {
            // Quotients of sums below 2^31 in double precision are exact once truncated, and unlike the
            // integer division they vectorise.
            const double d = plan.Divisor;
            for (int64_t i = 0; i < n; ++i)
                o[i] =
                    static_cast<uint8_t>(std::clamp<int64_t>(int64_t(double(a[i]) / d) + plan.Bias, 0, 255));
        } else {
            for (int64_t i = 0; i < n; ++i)
                o[i] = plan.Channel(a[i]);
        }
    }
}

void Convolve24(uint8_t* top, int64_t nextLine, int32_t w, int32_t h, const TConvolutionKernel& kernel,
                const TEffectProgressEvent& progress) {
    // Rows go in chunks, each copied with two replicated pixels on every side into a buffer of its own
    // before it is overwritten, so the inner loop tests no bounds and no whole copy of the image is made.
    // The two rows on either side of a chunk belong to its neighbours, which may already have written
    // them: those are kept aside first.
    constexpr int32_t Chunk = 64;
    const int64_t rowBytes = int64_t(w) * 3, padBytes = (int64_t(w) + 4) * 3;
    auto chunks = static_cast<int32_t>((int64_t(h) + Chunk - 1) / Chunk);
    auto padInto = [&](uint8_t* row, const uint8_t* src) {
        std::memcpy(row + 6, src, static_cast<size_t>(rowBytes));
        for (int i = 0; i < 2; ++i) {
            std::memcpy(row + i * 3, src, 3);
            std::memcpy(row + 6 + rowBytes + i * 3, src + rowBytes - 3, 3);
        }
    };
    auto imageRow = [&](int64_t y) { return top + std::clamp<int64_t>(y, 0, h - 1) * nextLine; };
    // Rows b - 2 .. b + 1 of every boundary b between two chunks, padded.
    std::vector<uint8_t> edges(static_cast<size_t>(padBytes * 4 * std::max(0, chunks - 1)));
    for (int32_t k = 1; k < chunks; ++k)
        for (int32_t i = 0; i < 4; ++i)
            padInto(edges.data() + (int64_t(k - 1) * 4 + i) * padBytes, imageRow(int64_t(k) * Chunk - 2 + i));

    const TKernelPlan plan(kernel, padBytes);
    const int accBits = plan.Range <= std::numeric_limits<int16_t>::max()   ? 16
                        : plan.Range <= std::numeric_limits<int32_t>::max() ? 32
                                                                            : 64;

    auto band = [&](int32_t firstChunk, int32_t lastChunk) {
        std::vector<uint8_t> pad(static_cast<size_t>(padBytes * (Chunk + 4)));
        std::vector<int16_t> acc16;
        std::vector<int32_t> acc32;
        std::vector<int64_t> acc64;
        for (int32_t k = firstChunk; k < lastChunk; ++k) {
            int64_t first = int64_t(k) * Chunk, last = std::min<int64_t>(first + Chunk, h);
            for (int64_t y = first - 2; y < last + 2; ++y) {
                uint8_t* row = pad.data() + (y - first + 2) * padBytes;
                int64_t cy = std::clamp<int64_t>(y, 0, h - 1);
                if (cy >= first && cy < last)
                    padInto(row, imageRow(cy));
                else if (y < first)
                    std::memcpy(row, edges.data() + ((k - 1) * 4 + (y - first + 2)) * padBytes,
                                static_cast<size_t>(padBytes));
                else
                    std::memcpy(row, edges.data() + (k * 4 + (y - last + 2)) * padBytes,
                                static_cast<size_t>(padBytes));
            }
            for (int64_t y = first; y < last; ++y) {
                const uint8_t* base = pad.data() + (y - first + 2) * padBytes + 6;
                uint8_t* out = top + y * nextLine;
                if (accBits == 16)
                    ConvolveRow(base, plan, rowBytes, acc16, out);
                else if (accBits == 32)
                    ConvolveRow(base, plan, rowBytes, acc32, out);
                else
                    ConvolveRow(base, plan, rowBytes, acc64, out);
            }
        }
    };
    TRowsDoneProc done;
    if (progress)
        done = [&](int32_t doneChunks) {
            progress(static_cast<int32_t>(
                         std::max<int64_t>(0, std::min<int64_t>(int64_t(doneChunks) * Chunk, h) - 1)),
                     h - 1);
        };
    SplitRows(chunks, int64_t(w) * h, band, done);
}

// 64 random bits for one pixel of one row: a counter-based generator, so that any row can be made on
// any thread and the noise depends on nothing but the seed and the position.
inline uint64_t NoiseBits(uint64_t seedKey, uint64_t y, uint64_t x) {
    uint64_t z = seedKey + ((y << 16) | x) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

void TDIBSurface::Convolve(const TConvolutionKernel& kernel, const TEffectProgressEvent& progress) {
    if (!HasPixels(*this)) return;
    int32_t w = Width, h = Height;
    if (progress) progress(0, h - 1);
    try {
        Through24(*this, GetBounds(),
                  [&](uint8_t* top, int64_t nextLine) { Convolve24(top, nextLine, w, h, kernel, progress); });
    } catch (...) {
        if (progress) progress(0, h - 1);
        throw;
    }
    if (progress) progress(0, h - 1);
}

void TDIBSurface::AddNoise(int32_t amount) {
    AddNoise(amount, RandomEffectSeed());
}

void TDIBSurface::AddNoise(int32_t amount, uint32_t seed) {
    // Random(0) and Random(1) are always 0, and amount div 2 is then 0 too.
    if (!HasPixels(*this) || amount < 2) return;
    int32_t w = Width, h = Height;
    uint64_t seedKey = NoiseBits(0x5EEDull, seed, 0);
    int64_t half = amount / 2;
    Through24(*this, GetBounds(), [&](uint8_t* top, int64_t nextLine) {
        SplitRows(h, PixelCount(*this), [&](int32_t first, int32_t last) {
            for (int32_t y = first; y < last; ++y) {
                uint8_t* row = top + y * nextLine;
                // Blue, green and red each take 21 of the pixel's random bits: Random(n) is the top part
                // of 21 bits times n.
                for (int64_t x = 0; x < w; ++x) {
                    uint64_t bits = NoiseBits(seedKey, uint64_t(y), uint64_t(x));
                    uint8_t* p = row + x * 3;
                    for (int c = 0; c < 3; ++c) {
                        auto r =
                            static_cast<int64_t>((((bits >> (21 * c)) & 0x1FFFFF) * uint64_t(amount)) >> 21);
                        p[c] = static_cast<uint8_t>(std::clamp<int64_t>(p[c] + r - half, 0, 255));
                    }
                }
            }
        });
    });
}

void TDIBSurface::Mosaic(int32_t blockWidth, int32_t blockHeight) {
    if (!HasPixels(*this) || blockWidth < 1 || blockHeight < 1) return;
    int32_t w = Width, h = Height;
    // The sample's place in its block; a block of one pixel samples itself, not its neighbour.
    auto sampleAt = [](int32_t size) { return std::min(size / 2 + size % 2, size - 1); };
    int32_t sx = sampleAt(blockWidth), sy = sampleAt(blockHeight);
    auto blockRows = static_cast<int32_t>((int64_t(h) + blockHeight - 1) / blockHeight);
    auto blockCols = static_cast<size_t>((int64_t(w) + blockWidth - 1) / blockWidth);
    uint8_t* top = GetTopPBits();
    int64_t nextLine = NextLine;
    DispatchBits(BitCount, [&](auto pix) {
        using Pix = decltype(pix);
        // A band of block rows reads its samples from its own rows only.
        SplitRows(blockRows, PixelCount(*this), [&](int32_t first, int32_t last) {
            std::vector<uint32_t> samples(blockCols);
            for (int32_t b = first; b < last; ++b) {
                int64_t y0 = int64_t(b) * blockHeight, y1 = std::min<int64_t>(y0 + blockHeight, h);
                const uint8_t* sampleRow = top + std::min<int64_t>(y0 + sy, h - 1) * nextLine;
                for (size_t c = 0; c < blockCols; ++c)
                    samples[c] = Pix::Get(sampleRow, std::min<int64_t>(int64_t(c) * blockWidth + sx, w - 1));
                for (int64_t y = y0; y < y1; ++y) {
                    uint8_t* row = top + y * nextLine;
                    for (size_t c = 0; c < blockCols; ++c) {
                        int64_t x0 = int64_t(c) * blockWidth, x1 = std::min<int64_t>(x0 + blockWidth, w);
                        for (int64_t x = x0; x < x1; ++x)
                            Pix::Set(row, x, samples[c]);
                    }
                }
            }
        });
    });
}

void TDIBSurface::SpotLight(int32_t x, int32_t y, int32_t radius, int32_t color, bool additive) {
    if (!HasPixels(*this) || radius < 1) return;
    int64_t left = std::max<int64_t>(0, int64_t(x) - radius),
            right = std::min<int64_t>(Width - 1, int64_t(x) + radius);
    int64_t top = std::max<int64_t>(0, int64_t(y) - radius),
            bottom = std::min<int64_t>(Height - 1, int64_t(y) + radius);
    if (left > right || top > bottom) return;
    auto c = static_cast<uint32_t>(color);
    // Byte order of a 24-bit pixel: blue, green, red.
    const double channel[3] = {double((c >> 16) & 0xFF), double((c >> 8) & 0xFF), double(c & 0xFF)};
    auto rows = static_cast<int32_t>(bottom - top + 1);
    int64_t work = int64_t(rows) * (right - left + 1);
    TRect square = Rect(static_cast<int32_t>(left), static_cast<int32_t>(top),
                        static_cast<int32_t>(right + 1), static_cast<int32_t>(bottom + 1));
    // pixels: the square's top-left pixel.
    // A pixel's light depends on its distance alone, and the two pixels at the same distance left and
    // right of the centre lie at exactly the same distance: each row works out the light once for
    // every distance across (-1: outside the circle) and then lights its pixels from that.
    const int64_t reach = std::max(std::abs(x - left), std::abs(right - x));
    Through24(*this, square, [&](uint8_t* pixels, int64_t nextLine) {
        SplitRows(rows, work, [&](int32_t first, int32_t last) {
            std::vector<std::array<int32_t, 3>> light(static_cast<size_t>(reach + 1));
            for (int64_t py = top + first; py < top + last; ++py) {
                double dy = double(py) - y;
                for (int64_t a = 0; a <= reach; ++a) {
                    double dx = double(a);
                    double d = std::sqrt(dx * dx + dy * dy);
                    std::array<int32_t, 3>& o = light[static_cast<size_t>(a)];
                    if (d > radius) {
                        o[0] = -1;
                        continue;
                    }
                    for (int i = 0; i < 3; ++i) {
                        double cc = channel[i];
                        o[i] = static_cast<int32_t>(
                            std::clamp<int64_t>(Round64(cc - d * cc / radius), 0, int64_t(cc)));
                    }
                }
                uint8_t* p = pixels + (py - top) * nextLine;
                for (int64_t px = left; px <= right; ++px, p += 3) {
                    const std::array<int32_t, 3>& o = light[static_cast<size_t>(px < x ? x - px : px - x)];
                    if (o[0] < 0) continue;
                    for (int i = 0; i < 3; ++i) {
                        int32_t v = additive ? p[i] + o[i] : p[i] + o[i] * p[i] / 256;
                        p[i] = static_cast<uint8_t>(std::min(v, 255));
                    }
                }
            }
        });
    });
}

void TDIBSurface::Buttonize(int32_t border, int32_t depth, bool pressed) {
    if (!HasPixels(*this)) return;
    int32_t w = Width, h = Height;
    int32_t q = std::min({border, w / 2, h / 2});
    if (q < 1) return;
    // Brightness amounts past +-256 already saturate every value; holding them there keeps the table
    // arithmetic inside 32 bits.
    auto amount = [](int64_t a) { return static_cast<int32_t>(std::clamp<int64_t>(a, -65536, 65536)); };
    int32_t side = amount(int64_t(depth) + 20), across = amount(2 * int64_t(depth) + 40);
    if (pressed) {
        side = -side;
        across = -across;
    }
    TToneTable light, dark;

    // The left and right quadrilaterals, diagonals included: column k from either edge covers rows
    // k .. h - 1 - k.
    TDIB mask;
    mask.SetSwappable(false);
    mask.SetSize(w, h, 1);
    mask.ColorTable[0] = MakeRGBQuad(0, 0, 0);
    mask.ColorTable[1] = MakeRGBQuad(255, 255, 255);
    mask.UpdatePalette();
    uint8_t* mTop = mask.GetTopPBits();
    int64_t mNext = mask.NextLine;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = mTop + y * mNext;
        std::memset(row, 0, static_cast<size_t>(mask.WidthBytes));
        for (int32_t k = 0; k < q; ++k)
            if (y >= k && y <= h - 1 - k) {
                TPix1::Set(row, k, 1);
                TPix1::Set(row, w - 1 - k, 1);
            }
    }
    MakeBrightnessTable(side, light);
    MakeBrightnessTable(-side, dark);
    ApplyTonesMasked(Rect(0, 0, q, h), light, light, light, mask);
    ApplyTonesMasked(Rect(w - q, 0, w, h), dark, dark, dark, mask);

    // What is left of the border: the top and bottom quadrilaterals.
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = mTop + y * mNext;
        for (int64_t i = 0; i < mask.WidthBytes; ++i)
            row[i] = static_cast<uint8_t>(~row[i]);
        if (y >= q && y < h - q)
            for (int32_t x = q; x < w - q; ++x)
                TPix1::Set(row, x, 0);
    }
    MakeBrightnessTable(across, light);
    MakeBrightnessTable(-across, dark);
    ApplyTonesMasked(Rect(0, 0, w, q), light, light, light, mask);
    ApplyTonesMasked(Rect(0, h - q, w, h), dark, dark, dark, mask);
}

} // namespace vell
