#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/MathUtil.h"
#include "platform/StrFormat.h"
#include "raster/Blit.h"
#include "raster/DIBSurface.h"
#include "raster/KeyedPixels.h"
#include "raster/NearestColor.h"
#include "raster/PixelAccess.h"
#include "raster/RowSplit.h"

namespace vell {

namespace {

// Puts a surface back as it was (pixels, depth, colour table, alpha plane) unless committed: the
// geometry changes either succeed or leave the layer untouched.
class TSurfaceRollback {
public:
    explicit TSurfaceRollback(TDIBSurface& surface)
        : FSurface(surface), FTable(surface.ColorTable), FFormat(surface.PixelFormat),
          FHadAlpha(surface.AlphaPlane != nullptr) {
        FPixels.Assign(&surface);
        if (FHadAlpha) FAlphaPixels.Assign(surface.AlphaPlane.get());
    }
    ~TSurfaceRollback() {
        if (FDone) return;
        FSurface.TDIB::Assign(&FPixels);
        FSurface.ColorTable = FTable;
        FSurface.PixelFormat = FFormat;
        if (!FHadAlpha)
            FSurface.AlphaPlane.reset();
        else if (FSurface.AlphaPlane)
            FSurface.AlphaPlane->TDIB::Assign(&FAlphaPixels);
    }
    TSurfaceRollback(const TSurfaceRollback&) = delete;
    TSurfaceRollback& operator=(const TSurfaceRollback&) = delete;
    void Commit() { FDone = true; }

private:
    TDIBSurface& FSurface;
    TDIB FPixels;
    TDIB FAlphaPixels;
    TColorTable FTable;
    TDIBChannelFormat FFormat;
    bool FHadAlpha;
    bool FDone = false;
};

void CheckNewSize(int32_t width, int32_t height, int32_t depth) {
    if (width <= 0 || height <= 0 || width > MaxDIBDimension || height > MaxDIBDimension)
        throw EInvalidGraphicOperation(
            Format("Image size out of range (%d x %d, %d bits)", width, height, depth));
}

// The surface's pixels at 24 bits, in a scratch image (shared when they already are 24 bits).
void Take24(TDIBSurface& surface, TDIB& out) {
    out.SetSwappable(false);
    out.Assign(&surface);
    if (out.BitCount != 24) {
        out.PixelFormat = PixelFormat888();
        out.SetBitCount(24);
    }
}

// A new 24-bit result image of the resamplers.
std::unique_ptr<TDIB> NewResult(int32_t width, int32_t height, bool swappable) {
    auto result = std::make_unique<TDIB>();
    result->SetSwappable(swappable);
    result->PixelFormat = PixelFormat888();
    result->SetSize(width, height, 24);
    return result;
}

// The transparent colour as the $00RRGGBB value of the 24-bit copy; -1 for none. At 24 and 32 bits
// only the colour bytes count, as in every keyed blit.
int64_t Key24(TDIBSurface& surface, int32_t key) {
    if (key < 0) return -1;
    int32_t depth = GetDIBColorDepth(surface);
    if (depth >= 24) return key & 0xFFFFFF;
    // A key beyond the depth's values is in no pixel.
    if ((static_cast<uint32_t>(key) >> surface.BitCount) != 0) return -1;
    uint8_t r = 0, g = 0, b = 0;
    surface.PixelToRGB(static_cast<uint32_t>(key), r, g, b);
    return (int64_t(r) << 16) | (int64_t(g) << 8) | b;
}

uint32_t Get24(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}
void Put24(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}

// Source pixels under one destination pixel along one axis, with their shares of it.
struct TWindow {
    int32_t First = 0;
    int32_t Count = 0;
    size_t Offset = 0; // into the weights
};

// Window bounds f * k .. f * (k + 1) - 0.000001, so that a pixel that ends exactly on a boundary
// weighs a little less than a whole one.
void AreaWindows(int32_t count, int32_t sourceCount, std::vector<TWindow>& windows,
                 std::vector<double>& weights) {
    double f = double(sourceCount) / count;
    windows.resize(static_cast<size_t>(count));
    weights.clear();
    for (int32_t k = 0; k < count; ++k) {
        double lo = f * k, hi = f * (k + 1) - 0.000001;
        auto first = static_cast<int32_t>(std::floor(lo));
        auto last = std::min<int32_t>(static_cast<int32_t>(std::floor(hi)), sourceCount - 1);
        first = std::clamp(first, 0, last);
        TWindow& w = windows[static_cast<size_t>(k)];
        w.First = first;
        w.Count = last - first + 1;
        w.Offset = weights.size();
        for (int32_t i = first; i <= last; ++i) {
            bool startsInside = lo < i, endsInside = i + 1 < hi;
            double share = startsInside && endsInside ? 1.0
                           : endsInside               ? (i + 1) - lo
                           : startsInside             ? hi - i
                                                      : hi - lo;
            weights.push_back(share);
        }
    }
}

// Neighbours and the fraction toward the second along one axis of a bilinear enlargement.
struct TLerp {
    int32_t A = 0, B = 0;
    double F = 0;
};

std::vector<TLerp> LerpAxis(int32_t count, int32_t sourceCount) {
    std::vector<TLerp> axis(static_cast<size_t>(count));
    double scale = double(sourceCount) / count;
    for (int32_t k = 0; k < count; ++k) {
        double s = (k + 0.5) * scale - 0.5;
        double c = std::floor(s);
        TLerp& l = axis[static_cast<size_t>(k)];
        l.F = s - c;
        auto ci = static_cast<int64_t>(c);
        l.A = static_cast<int32_t>(std::clamp<int64_t>(ci, 0, sourceCount - 1));
        l.B = static_cast<int32_t>(std::clamp<int64_t>(ci + 1, 0, sourceCount - 1));
    }
    return axis;
}

// Every fully transparent pixel within r of an opaque one takes the colour of the nearest opaque
// pixel (by the larger of the two axis distances; among equals the topmost, then leftmost), the
// rest become black. This is the result of drawing the image through its opacity mask at every
// offset of the rings r down to 1, row by row, and finally at 0, in one pass instead of (2r + 1)^2.
void SpreadEdges(TDIB& image, TDIB& alpha, int32_t r) {
    int32_t w = image.Width, h = image.Height;
    const uint8_t* aTop = alpha.GetTopPBitsReadOnly();
    auto opaque = [&](int32_t x, int32_t y) { return aTop[y * alpha.NextLine + x] != 0; };
    // Distance to the nearest opaque pixel, capped just beyond r: two passes over the 3 x 3 neighbours.
    auto cap = static_cast<uint16_t>(std::min<int32_t>(r + 1, 65535));
    std::vector<uint16_t> dist(static_cast<size_t>(w) * static_cast<size_t>(h));
    auto at = [&](int32_t x, int32_t y) -> uint16_t& { return dist[static_cast<size_t>(y) * w + x]; };
    auto relax = [&](uint16_t& d, int32_t x, int32_t y) {
        if (x >= 0 && y >= 0 && x < w && y < h)
            d = std::min<uint16_t>(d, static_cast<uint16_t>(at(x, y) + 1));
    };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint16_t& d = at(x, y);
            d = opaque(x, y) ? 0 : cap;
            if (d == 0) continue;
            relax(d, x - 1, y);
            relax(d, x - 1, y - 1);
            relax(d, x, y - 1);
            relax(d, x + 1, y - 1);
            d = std::min(d, cap);
        }
    for (int32_t y = h - 1; y >= 0; --y)
        for (int32_t x = w - 1; x >= 0; --x) {
            uint16_t& d = at(x, y);
            if (d == 0) continue;
            relax(d, x + 1, y);
            relax(d, x + 1, y + 1);
            relax(d, x, y + 1);
            relax(d, x - 1, y + 1);
            d = std::min(d, cap);
        }

    uint8_t* top = image.GetTopPBits();
    auto pixel = [&](int32_t x, int32_t y) { return top + y * image.NextLine + int64_t(x) * 3; };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            int32_t d = at(x, y);
            if (d == 0) continue;
            uint32_t colour = 0;
            if (d <= r) {
                // Only the ring at distance d can hold opaque pixels: its top edge, then the two sides
                // row by row, then its bottom edge.
                int32_t qx = -1, qy = -1;
                auto edge = [&](int32_t row) {
                    if (row < 0 || row >= h) return false;
                    for (int32_t cx = std::max(0, x - d); cx <= std::min(w - 1, x + d); ++cx)
                        if (opaque(cx, row)) {
                            qx = cx;
                            qy = row;
                            return true;
                        }
                    return false;
                };
                if (!edge(y - d)) {
                    for (int32_t cy = std::max(0, y - d + 1); cy <= std::min(h - 1, y + d - 1) && qx < 0;
                         ++cy) {
                        if (x - d >= 0 && opaque(x - d, cy))
                            qx = x - d, qy = cy;
                        else if (x + d < w && opaque(x + d, cy))
                            qx = x + d, qy = cy;
                    }
                    if (qx < 0) edge(y + d);
                }
                if (qx >= 0) colour = Get24(pixel(qx, qy));
            }
            Put24(pixel(x, y), colour);
        }
}

// Rotates count pixels of a row so that pixel x lands at (x + shift) mod count (0 <= shift < count).
void RotateRow(uint8_t* row, int32_t count, int32_t bits, int32_t shift, std::vector<uint32_t>& buffer) {
    if (shift == 0 || count <= 1) return;
    if (bits >= 8) {
        int64_t bpp = bits / 8;
        std::rotate(row, row + (count - shift) * bpp, row + count * bpp);
        return;
    }
    buffer.resize(static_cast<size_t>(count));
    DispatchBits(bits, [&](auto pix) {
        using Pix = decltype(pix);
        for (int32_t x = 0; x < count; ++x)
            buffer[static_cast<size_t>(x)] = Pix::Get(row, x);
        for (int32_t x = 0; x < count; ++x)
            Pix::Set(row, (x + shift) % count, buffer[static_cast<size_t>(x)]);
    });
}

// Brings n into 0 <= n < modulus.
int32_t WrapInto(int64_t n, int32_t modulus) {
    int64_t m = n % modulus;
    return static_cast<int32_t>(m < 0 ? m + modulus : m);
}

// Keeps an accumulated offset within 0 <= o < limit.
double WrapOffset(double o, int32_t limit) {
    o = std::fmod(o, double(limit));
    if (o < 0) o += limit;
    return o >= limit ? 0.0 : o;
}

// The nearest entry of a colour table to any colour, exactly as FindNearestColor answers (smallest sum of
// the absolute channel differences, the first entry among equals), found among a few candidates: the
// colour cube is cut into 16 x 16 x 16 cells, and a cell lists, in table order, the entries that can be
// nearest to some colour in it (those whose least distance to the cell is within the smallest greatest
// distance of any entry). Read-only once made, so bands on several threads share it.
class TCellNearest {
public:
    TCellNearest(const TRGBQuad* table, int32_t count) : FTable(table, table + std::max(0, count)) {
        FStart.resize(CellCount + 1);
        std::vector<int32_t> least(FTable.size());
        for (int32_t cell = 0; cell < CellCount; ++cell) {
            FStart[size_t(cell)] = uint32_t(FList.size());
            const int32_t lo[3] = {(cell >> 8) * CellSide, ((cell >> 4) & 15) * CellSide, (cell & 15) * CellSide};
            int32_t bound = INT32_MAX;
            for (size_t e = 0; e < FTable.size(); ++e) {
                const int32_t v[3] = {FTable[e].rgbRed, FTable[e].rgbGreen, FTable[e].rgbBlue};
                int32_t near = 0, far = 0;
                for (int c = 0; c < 3; ++c) {
                    const int32_t hi = lo[c] + CellSide - 1;
                    near += v[c] < lo[c] ? lo[c] - v[c] : v[c] > hi ? v[c] - hi : 0;
                    far += std::max(std::abs(v[c] - lo[c]), std::abs(v[c] - hi));
                }
                least[e] = near;
                bound = std::min(bound, far);
            }
            for (size_t e = 0; e < FTable.size(); ++e)
                if (least[e] <= bound) FList.push_back(uint8_t(e));
        }
        FStart[CellCount] = uint32_t(FList.size());
    }
    uint32_t Find(uint8_t r, uint8_t g, uint8_t b) const {
        const int32_t cell = ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
        int32_t best = 0, bestDistance = INT32_MAX;
        for (uint32_t i = FStart[size_t(cell)]; i < FStart[size_t(cell) + 1]; ++i) {
            const TRGBQuad& q = FTable[FList[i]];
            const int32_t d = std::abs(q.rgbRed - r) + std::abs(q.rgbGreen - g) + std::abs(q.rgbBlue - b);
            if (d < bestDistance) {
                bestDistance = d;
                best = FList[i];
                if (d == 0) break;
            }
        }
        return uint32_t(best);
    }

private:
    static constexpr int32_t CellSide = 16;
    static constexpr int32_t CellCount = 16 * 16 * 16;
    std::vector<TRGBQuad> FTable;
    std::vector<uint32_t> FStart;
    std::vector<uint8_t> FList;
};

// The 24-bit result of a smooth resize (smoothed) written into target (target's size, at its depth d0:
// nearest palette index, or channels packed into 5 and 6 bits; at 24 bits target is smoothed itself).
// With key >= 0 (a raw value of target) the pixels clear marks (one byte a pixel, set by the resampler
// from which source pixels were transparent) take key, and an opaque pixel that came to equal key takes a
// value beside it: the nearest other entry, or above 8 bits the key with its lowest bit flipped. Bands of
// rows, each stopping at a quit signal where the caller's work does.
void WriteBack(TDIBSurface& target, TDIB& smoothed, int32_t key, const std::vector<uint8_t>& clear) {
    const int32_t w = target.Width, h = target.Height;
    const bool same = &target == &smoothed;
    const bool indexed = target.BitCount <= 8;
    const uint32_t k = key >= 0 ? (target.BitCount >= 24 ? uint32_t(key) & 0xFFFFFFu : uint32_t(key)) : 0;
    const TColorTable table = target.ImageColorTable();
    const int32_t entries = indexed ? std::min<int32_t>(target.ColorCount(), 1 << target.BitCount) : 0;
    // Without the key's entry: where an opaque colour lands on the key.
    TColorTable others{};
    std::vector<int32_t> otherIndex;
    if (indexed && key >= 0)
        for (int32_t i = 0; i < entries; ++i)
            if (uint32_t(i) != k) {
                others[otherIndex.size()] = table[size_t(i)];
                otherIndex.push_back(i);
            }
    const uint8_t* sTop = smoothed.GetTopPBitsReadOnly();
    uint8_t* dTop = target.GetTopPBits();
    const int64_t sNext = smoothed.NextLine, dNext = target.NextLine;
    std::unique_ptr<TCellNearest> nearest;
    if (indexed && !same) nearest = std::make_unique<TCellNearest>(table.data(), entries);
    SplitRows(h, int64_t(w) * h, [&](int32_t first, int32_t last) {
        uint32_t lastIn = 0xFFFFFFFFu, lastOut = 0;
        DispatchBits(target.BitCount, [&](auto pix) {
            using P = decltype(pix);
            for (int32_t y = first; y < last; ++y) {
                const uint8_t* s = sTop + y * sNext;
                uint8_t* d = dTop + y * dNext;
                const uint8_t* c = key >= 0 ? clear.data() + size_t(y) * size_t(w) : nullptr;
                for (int32_t x = 0; x < w; ++x, s += 3) {
                    uint32_t v;
                    if (same) {
                        v = P::Get(d, x);
                    } else {
                        const uint32_t colour = Get24(s);
                        if (colour != lastIn) {
                            lastIn = colour;
                            const auto r = uint8_t(colour >> 16), g = uint8_t(colour >> 8), b = uint8_t(colour);
                            lastOut = indexed ? nearest->Find(r, g, b) : target.RGBToPixel(r, g, b);
                        }
                        v = lastOut;
                    }
                    if (c != nullptr) {
                        if (c[x]) {
                            v = k;
                        } else if (v == k) {
                            if (!indexed) {
                                v = k ^ 1u;
                            } else if (!otherIndex.empty()) {
                                const uint32_t colour = Get24(s);
                                v = uint32_t(otherIndex[size_t(std::max(
                                    0, FindNearestColor(others.data(), int32_t(otherIndex.size()),
                                                        uint8_t(colour >> 16), uint8_t(colour >> 8),
                                                        uint8_t(colour))))]);
                            }
                        } else if (same) {
                            continue;
                        }
                    } else if (same) {
                        continue;
                    }
                    P::Set(d, x, v);
                }
            }
        });
    });
}

} // namespace

void TDIBSurface::Resize(int32_t width, int32_t height, bool spreadEdges, bool smooth,
                         int32_t transparentColor) {
    ResizeEx(width, height, spreadEdges, smooth, transparentColor, true, false);
}

void TDIBSurface::ResizeEx(int32_t width, int32_t height, bool spreadEdges, bool smooth,
                           int32_t transparentColor, bool restoreDepth, bool isAlpha) {
    if ((width == Width && height == Height) || Size == 0) return;
    int32_t d0 = GetDIBColorDepth(*this);
    CheckNewSize(width, height, d0);
    TSurfaceRollback rollback(*this);
    // The alpha plane is resized on its own at the end.
    std::unique_ptr<TDIBSurface> alpha = std::move(AlphaPlane);
    try {
        if (smooth) {
            TColorTable table = ColorTable;
            int32_t oldWidth = Width, oldHeight = Height;
            // The transparent pixels are followed as such, not by their colour: at 24 bits they take a
            // value no opaque pixel has (an index means nothing there), and back at the old depth the
            // key again, which no opaque pixel takes.
            const int32_t key = isAlpha ? -1 : transparentColor;
            TKeyedPixels keyed;
            if (key >= 0) keyed.Hold(*this, {key});
            PixelFormat = PixelFormat888();
            SetBitCount(24);
            if (key >= 0) {
                keyed.Place();
                transparentColor = keyed.NewKey(key);
                FreeAlpha(); // a plane Place made where no value was free
            }
            if (spreadEdges && !isAlpha && alpha && alpha->Width == oldWidth && alpha->Height == oldHeight &&
                alpha->HasZeroPixel()) {
                int32_t rx = std::min(Round(double(oldWidth) / width / 2.0 + 1.0), oldWidth - 1);
                int32_t ry = std::min(Round(double(oldHeight) / height / 2.0 + 1.0), oldHeight - 1);
                SpreadEdges(*this, *alpha, std::max({1, rx, ry}));
            }
            // Which new pixels are transparent comes from which source pixels were, never from the
            // colour an average happens to reach.
            std::vector<uint8_t> clear;
            std::vector<uint8_t>* clearOut = key >= 0 ? &clear : nullptr;
            std::unique_ptr<TDIB> result = width > oldWidth || height > oldHeight
                                               ? ResampleBilinear(width, height, transparentColor, clearOut)
                                               : ResampleAreaAverage(width, height, transparentColor, clearOut);
            TDIB::Assign(result.get());
            result.reset();
            ColorTable = table;
            UpdatePalette();
            if (restoreDepth && d0 != 24 && d0 != 32) {
                TDIB smoothed;
                smoothed.SetSwappable(false);
                smoothed.Assign(this);
                SetDIBSize(*this, width, height, d0);
                ColorTable = table;
                UpdatePalette();
                WriteBack(*this, smoothed, key, clear);
            } else if (key >= 0) {
                WriteBack(*this, *this, key, clear);
            }
        } else {
            TDIB old;
            old.SetSwappable(false);
            old.Assign(this);
            // Both sides with one colour table, so that the stretch copies raw values.
            old.ColorTable = ColorTable;
            old.UpdatePalette();
            SetSize(width, height, d0);
            StretchBltDIB(*this, 0, 0, width, height, old, 0, 0, old.Width, old.Height);
        }
        if (alpha) alpha->ResizeEx(width, height, false, smooth, -1, true, true);
    } catch (...) {
        AlphaPlane = std::move(alpha);
        throw;
    }
    AlphaPlane = std::move(alpha);
    rollback.Commit();
    MakeMemoryImage();
    if (AlphaPlane) AlphaPlane->MakeMemoryImage();
}

std::unique_ptr<TDIB> TDIBSurface::ResampleAreaAverage(int32_t width, int32_t height, int32_t transparentColor,
                                                       std::vector<uint8_t>* transparent) {
    CheckNewSize(width, height, 24);
    TDIB source;
    Take24(*this, source);
    int32_t w0 = source.Width, h0 = source.Height;
    if (w0 <= 0 || h0 <= 0) return NewResult(width, height, FSwappable);
    int64_t key = Key24(*this, transparentColor);
    uint8_t* marks = nullptr;
    if (transparent != nullptr) {
        transparent->assign(size_t(width) * size_t(height), 0);
        marks = transparent->data();
    }
    auto result = NewResult(width, height, FSwappable);

    std::vector<TWindow> cols, rows;
    std::vector<double> colWeights, rowWeights;
    AreaWindows(width, w0, cols, colWeights);
    AreaWindows(height, h0, rows, rowWeights);
    double area = (double(w0) * h0) / (double(width) * height);
    const uint8_t* sTop = source.GetTopPBitsReadOnly();
    uint8_t* dTop = result->GetTopPBits();
    int64_t sNext = source.NextLine, dNext = result->NextLine;
    // The work is reading every source pixel once.
    const int64_t work = int64_t(w0) * h0;
    if (key < 0) {
        // Without a transparent colour the weights are a product of a row's and a column's share, so
        // each source row is reduced across first and the rows of a window are then added up: one
        // multiply-add per source pixel and channel instead of one per window cell.
        SplitRows(height, work, [&](int32_t firstRow, int32_t lastRow) {
            std::vector<double> across(static_cast<size_t>(width) * 3);
            for (int32_t y = firstRow; y < lastRow; ++y) {
                const TWindow& rw = rows[static_cast<size_t>(y)];
                std::fill(across.begin(), across.end(), 0.0);
                for (int32_t j = 0; j < rw.Count; ++j) {
                    const uint8_t* row = sTop + (rw.First + j) * sNext;
                    const double k = rowWeights[rw.Offset + static_cast<size_t>(j)];
                    double* acc = across.data();
                    for (int32_t x = 0; x < width; ++x, acc += 3) {
                        const TWindow& cw = cols[static_cast<size_t>(x)];
                        const uint8_t* p = row + int64_t(cw.First) * 3;
                        const double* weight = colWeights.data() + cw.Offset;
                        double b = 0, g = 0, r = 0;
                        for (int32_t i = 0; i < cw.Count; ++i, p += 3) {
                            b += weight[i] * p[0];
                            g += weight[i] * p[1];
                            r += weight[i] * p[2];
                        }
                        acc[0] += k * b;
                        acc[1] += k * g;
                        acc[2] += k * r;
                    }
                }
                uint8_t* out = dTop + y * dNext;
                for (size_t i = 0; i < across.size(); ++i)
                    out[i] = static_cast<uint8_t>(std::min(255, std::max(0, Round(across[i] / area))));
            }
        });
        return result;
    }
    // Result rows read the source only: bands of them run on any thread.
    SplitRows(height, work, [&](int32_t firstRow, int32_t lastRow) {
        for (int32_t y = firstRow; y < lastRow; ++y) {
            const TWindow& rw = rows[static_cast<size_t>(y)];
            uint8_t* out = dTop + y * dNext;
            for (int32_t x = 0; x < width; ++x, out += 3) {
                const TWindow& cw = cols[static_cast<size_t>(x)];
                double sum[3] = {0, 0, 0};
                double keyWeight = 0, heaviest = -1;
                uint32_t dominant = 0;
                int32_t keys = 0;
                for (int32_t j = 0; j < rw.Count; ++j) {
                    const uint8_t* row = sTop + (rw.First + j) * sNext + int64_t(cw.First) * 3;
                    double k = rowWeights[rw.Offset + static_cast<size_t>(j)];
                    for (int32_t i = 0; i < cw.Count; ++i, row += 3) {
                        double weight = k * colWeights[cw.Offset + static_cast<size_t>(i)];
                        if (key >= 0 && Get24(row) == key) {
                            ++keys;
                            keyWeight += weight;
                            continue;
                        }
                        sum[0] += weight * row[0];
                        sum[1] += weight * row[1];
                        sum[2] += weight * row[2];
                        if (weight > heaviest) {
                            heaviest = weight;
                            dominant = Get24(row);
                        }
                    }
                }
                int32_t n = std::max(1, rw.Count * cw.Count);
                // Half or more transparent: the pixel stays transparent. Without any, it is averaged
                // whatever the window's size.
                if (keys != 0 && keys >= n / 2) {
                    Put24(out, static_cast<uint32_t>(key));
                    if (marks != nullptr) marks[size_t(y) * size_t(width) + size_t(x)] = 1;
                    continue;
                }
                for (int c = 0; c < 3; ++c) {
                    double s = sum[c] + keyWeight * ((dominant >> (8 * c)) & 0xFF);
                    out[c] = static_cast<uint8_t>(std::min(255, std::max(0, Round(s / area))));
                }
            }
        }
    });
    return result;
}

std::unique_ptr<TDIB> TDIBSurface::ResampleBilinear(int32_t width, int32_t height, int32_t transparentColor,
                                                    std::vector<uint8_t>* transparent) {
    CheckNewSize(width, height, 24);
    TDIB source;
    Take24(*this, source);
    if (source.Width <= 0 || source.Height <= 0) return NewResult(width, height, FSwappable);
    int64_t key = Key24(*this, transparentColor);
    uint8_t* marks = nullptr;
    if (transparent != nullptr) {
        transparent->assign(size_t(width) * size_t(height), 0);
        marks = transparent->data();
    }
    auto result = NewResult(width, height, FSwappable);
    std::vector<TLerp> cols = LerpAxis(width, source.Width), rows = LerpAxis(height, source.Height);
    const uint8_t* sTop = source.GetTopPBitsReadOnly();
    uint8_t* dTop = result->GetTopPBits();
    int64_t sNext = source.NextLine, dNext = result->NextLine;
    SplitRows(height, int64_t(width) * height, [&](int32_t firstRow, int32_t lastRow) {
        for (int32_t y = firstRow; y < lastRow; ++y) {
            const TLerp& ry = rows[static_cast<size_t>(y)];
            const uint8_t* upper = sTop + ry.A * sNext;
            const uint8_t* lower = sTop + ry.B * sNext;
            uint8_t* out = dTop + y * dNext;
            for (int32_t x = 0; x < width; ++x, out += 3) {
                const TLerp& cx = cols[static_cast<size_t>(x)];
                const uint8_t* tl = upper + int64_t(cx.A) * 3;
                const uint8_t* tr = upper + int64_t(cx.B) * 3;
                const uint8_t* bl = lower + int64_t(cx.A) * 3;
                const uint8_t* br = lower + int64_t(cx.B) * 3;
                if (key >= 0) {
                    bool kTL = Get24(tl) == key, kTR = Get24(tr) == key, kBL = Get24(bl) == key,
                         kBR = Get24(br) == key;
                    if (kTL && kTR && kBL && kBR) {
                        Put24(out, static_cast<uint32_t>(key));
                        if (marks != nullptr) marks[size_t(y) * size_t(width) + size_t(x)] = 1;
                        continue;
                    }
                    // Transparent neighbours borrow from opaque ones, in this order.
                    if (kTL) tl = !kBL ? bl : !kTR ? tr : br;
                    if (kBL) bl = kTL ? (kTR ? br : tr) : tl;
                    if (kTR) tr = kTL ? (kBL ? br : bl) : tl;
                    if (kBR) br = kTL ? (kBL ? tr : bl) : tl;
                }
                for (int c = 0; c < 3; ++c) {
                    double a = tl[c], b = tr[c], l = bl[c], d = br[c];
                    double v = a + cx.F * (b - a) + ry.F * (l - a) + cx.F * ry.F * (a + d - b - l);
                    out[c] = static_cast<uint8_t>(std::clamp(Round(v), 0, 255));
                }
            }
        }
    });
    return result;
}

bool TDIBSurface::HasZeroPixel() {
    if (BitCount != 8 || Size == 0) return false;
    // Pixels only: row padding is not part of the plane.
    const uint8_t* top = GetTopPBitsReadOnly();
    for (int32_t y = 0; y < Height; ++y) {
        const uint8_t* row = top + y * NextLine;
        if (std::find(row, row + Width, 0) != row + Width) return true;
    }
    return false;
}

void TDIBSurface::ExpandCanvas(int32_t width, int32_t height, uint8_t anchor, uint32_t fill) {
    if (Size == 0) return;
    int32_t depth = GetDIBColorDepth(*this);
    CheckNewSize(width, height, depth);
    int32_t column = anchor % 3, row = std::min(anchor / 3, 2);
    auto offset = [](int32_t part, int32_t size, int32_t oldSize) {
        return part == 0 ? 0 : part == 1 ? (size - oldSize) / 2 : size - oldSize;
    };
    int32_t dx = offset(column, width, Width), dy = offset(row, height, Height);
    TSurfaceRollback rollback(*this);
    TDIBSurface old;
    old.SetSwappable(false);
    old.CopyFrom(*this);
    SetSize(width, height, depth);
    FillRect(GetBounds(), fill);
    DrawWhole(dx, dy, old);
    if (AlphaPlane && old.AlphaPlane) {
        AlphaPlane->FillRect(AlphaPlane->GetBounds(), 0);
        AlphaPlane->DrawWhole(dx, dy, *old.AlphaPlane);
    }
    rollback.Commit();
}

void TDIBSurface::ScrollWrap(int32_t dx, int32_t dy) {
    if (Size == 0 || Width <= 0 || Height <= 0) return;
    int32_t sx = WrapInto(dx, Width), sy = WrapInto(dy, Height);
    if (sx == 0 && sy == 0) return;
    uint8_t* top = GetTopPBits();
    std::vector<uint32_t> buffer;
    if (sx != 0)
        for (int32_t y = 0; y < Height; ++y)
            RotateRow(top + y * NextLine, Width, BitCount, sx, buffer);
    if (sy != 0) {
        // Rows lie bottom-up and contiguously: row y going to y + sy is memory row m going to m - sy.
        uint8_t* base = GetPBits();
        std::rotate(base, base + int64_t(sy) * WidthBytes, base + int64_t(Height) * WidthBytes);
    }
}

void TDIBSurface::Skew(bool vertical, double slope) {
    if (Size == 0 || Width <= 0 || Height <= 0 || !std::isfinite(slope)) return;
    uint8_t* top = GetTopPBits();
    std::vector<uint32_t> buffer;
    double o = 0.0;
    if (!vertical) {
        for (int32_t y = 0; y < Height; ++y) {
            RotateRow(top + y * NextLine, Width, BitCount, Trunc(o), buffer);
            o = WrapOffset(o + slope, Width);
        }
        return;
    }
    buffer.resize(static_cast<size_t>(Height));
    DispatchBits(BitCount, [&](auto pix) {
        using Pix = decltype(pix);
        for (int32_t x = 0; x < Width; ++x) {
            int32_t k = Trunc(o);
            if (k != 0) {
                for (int32_t y = 0; y < Height; ++y)
                    buffer[static_cast<size_t>(y)] = Pix::Get(top + y * NextLine, x);
                for (int32_t y = 0; y < Height; ++y)
                    Pix::Set(top + ((y + k) % Height) * NextLine, x, buffer[static_cast<size_t>(y)]);
            }
            o = WrapOffset(o + slope, Height);
        }
    });
}

void TDIBSurface::FlipHorizontal() {
    if (Size == 0 || Width <= 1) return;
    uint8_t* top = GetTopPBits();
    DispatchBits(BitCount, [&](auto pix) {
        using Pix = decltype(pix);
        for (int32_t y = 0; y < Height; ++y) {
            uint8_t* row = top + y * NextLine;
            for (int32_t a = 0, b = Width - 1; a < b; ++a, --b) {
                uint32_t left = Pix::Get(row, a);
                Pix::Set(row, a, Pix::Get(row, b));
                Pix::Set(row, b, left);
            }
        }
    });
}

void TDIBSurface::FlipVertical() {
    if (Size == 0 || Height <= 1) return;
    uint8_t* top = GetTopPBits();
    for (int32_t i = 0; i < Height / 2; ++i)
        std::swap_ranges(top + i * NextLine, top + i * NextLine + WidthBytes,
                         top + (Height - 1 - i) * NextLine);
}

} // namespace vell
