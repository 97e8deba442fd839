// Making an animation smaller without changing how it plays: packed colour tables, needless
// transparency and extensions dropped, pixels that repeat the screen made transparent, transparent
// borders cut off and empty frames folded into the frame before.
#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "formats/GifImage.h"
#include "platform/Geometry.h"

namespace vell {

namespace {

constexpr uint8_t ooCrop = 1, ooMerge = 2, ooCleanup = 4, ooColorMap = 8;

TGIFGraphicControlExtension* EnsureControl(TGIFSubImage& frame) {
    if (frame.GraphicControlExtension == nullptr) {
        auto ext = std::make_unique<TGIFGraphicControlExtension>(&frame);
        frame.GraphicControlExtension = ext.get();
        frame.Extensions.AddItem(std::move(ext));
    }
    return frame.GraphicControlExtension;
}

bool UsesIndex(const TGIFSubImage& frame, int32_t index) {
    return std::find(frame.Data.begin(), frame.Data.end(), uint8_t(index)) != frame.Data.end();
}

// Whether next draws every pixel of frame's rectangle: it covers it, and none of its pixels there is its
// transparent index.
bool CoversOpaque(TGIFSubImage& next, const TGIFSubImage& frame) {
    if (next.Empty() || next.Left > frame.Left || next.Top > frame.Top ||
        next.Left + next.Width < frame.Left + frame.Width ||
        next.Top + next.Height < frame.Top + frame.Height)
        return false;
    const int32_t key = next.TransparentIndex();
    if (key < 0) return true;
    next.FitData();
    for (int32_t y = frame.Top; y < frame.Top + frame.Height; ++y) {
        const uint8_t* row = next.Data.data() + size_t(y - next.Top) * next.Width + (frame.Left - next.Left);
        if (std::find(row, row + frame.Width, uint8_t(key)) != row + frame.Width) return false;
    }
    return true;
}

void DeleteExtension(TGIFSubImage& frame, int32_t index) {
    TGIFExtension* ext = frame.Extensions.Items(index);
    if (ext == frame.GraphicControlExtension) {
        frame.GraphicControlExtension = nullptr;
        frame.Transparent = false;
    }
    frame.Extensions.Delete(index);
}

} // namespace

int32_t TGIFSubImage::DisposalMethod() const {
    return GraphicControlExtension != nullptr ? GraphicControlExtension->GetDisposalMethod() : 0;
}

bool TGIFSubImage::TrimTransparentBorder() {
    const int32_t key = TransparentIndex();
    if (Empty() || key < 0) return false;
    FitData();
    int32_t left = Width, right = -1, top = Height, bottom = -1;
    for (int32_t y = 0; y < Height; ++y) {
        const uint8_t* row = Data.data() + size_t(y) * Width;
        for (int32_t x = 0; x < Width; ++x)
            if (row[x] != key) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    if (right < 0) {
        Clear();
        return true;
    }
    const int32_t w = right - left + 1, h = bottom - top + 1;
    std::vector<uint8_t> cut(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
        std::copy_n(Data.data() + size_t(top + y) * Width + left, w, cut.data() + size_t(y) * w);
    Data = std::move(cut);
    Left = uint16_t(Left + left);
    Top = uint16_t(Top + top);
    Width = uint16_t(w);
    Height = uint16_t(h);
    FreeBitmap();
    FreeMask();
    return true;
}

namespace {

// Where a frame repeats the previous one: a mark for every pixel of the two rectangles' intersection
// (x0, y0 to x1, y1) that shows the colour the previous frame shows there, and the entries the frame's
// other pixels use. Pixels equal to the frame's own transparent index count as neither.
struct TRepeats {
    int32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
    std::vector<uint8_t> Marks;
    std::array<bool, 256> Used{};
    bool Any = false;
    bool At(int32_t x, int32_t y) const {
        return Marks[size_t(y - Y0) * size_t(X1 - X0) + size_t(x - X0)] != 0;
    }
};

// The entries of a row's pixels that are not the transparent index key.
void MarkUsed(const uint8_t* from, const uint8_t* to, int32_t key, std::array<bool, 256>& used) {
    for (; from < to; ++from)
        if (*from != key) used[*from] = true;
}

// Screen columns from to to of a row: a mark for each pixel that shows what the previous frame's row prow
// shows there, the entry of each other one used. Returns whether any was marked. (All by value: the marks'
// stores would make every figure read through a pointer be read again for each pixel.)
bool MarkRow(const uint8_t* row, const uint8_t* prow, uint8_t* marks, int32_t from, int32_t to, int32_t key,
             int32_t prevKey, const TGIFColor* mine, int32_t mineCount, const TGIFColor* theirs,
             int32_t theirCount, bool sameTable, std::array<bool, 256>& used) {
    bool any = false;
    for (int32_t sx = from; sx < to; ++sx) {
        const uint8_t p = row[sx];
        if (p == key) continue;
        const uint8_t q = prow[sx];
        if (q != prevKey &&
            ((sameTable && p == q) || (p < mineCount && q < theirCount && mine[p] == theirs[q]))) {
            marks[sx] = 1;
            any = true;
        } else {
            used[p] = true;
        }
    }
    return any;
}

// False when the frames do not overlap (or either is empty). cleared (nullptr: none): a part of previous's
// rectangle its disposal clears, where nothing repeats it.
bool FindRepeats(TGIFSubImage& frame, TGIFSubImage& previous, TRepeats& r, const TRect* cleared = nullptr) {
    if (frame.Empty() || previous.Empty()) return false;
    r.X0 = std::max<int32_t>(frame.Left, previous.Left);
    r.Y0 = std::max<int32_t>(frame.Top, previous.Top);
    r.X1 = std::min<int32_t>(frame.Left + frame.Width, previous.Left + previous.Width);
    r.Y1 = std::min<int32_t>(frame.Top + frame.Height, previous.Top + previous.Height);
    if (r.X0 >= r.X1 || r.Y0 >= r.Y1) return false;
    frame.FitData();
    previous.FitData();
    const int32_t key = frame.TransparentIndex(), prevKey = previous.TransparentIndex();
    const TGIFColorMap& mine = frame.ActiveColorMap();
    const TGIFColorMap& theirs = previous.ActiveColorMap();
    const bool sameTable = &mine == &theirs;
    const int32_t w = r.X1 - r.X0, x0 = r.X0, x1 = r.X1, left = frame.Left, right = frame.Left + frame.Width;
    r.Marks.assign(size_t(w) * size_t(r.Y1 - r.Y0), 0);
    r.Used.fill(false);
    r.Any = false;
    for (int32_t y = 0; y < frame.Height; ++y) {
        // Screen coordinates from here: row[sx] is the pixel at column sx.
        const uint8_t* row = frame.Data.data() + size_t(y) * frame.Width - left;
        const int32_t sy = frame.Top + y;
        if (sy < r.Y0 || sy >= r.Y1) {
            MarkUsed(row + left, row + right, key, r.Used);
            continue;
        }
        const uint8_t* prow =
            previous.Data.data() + size_t(sy - previous.Top) * previous.Width - previous.Left;
        uint8_t* marks = r.Marks.data() + size_t(sy - r.Y0) * size_t(w) - x0;
        // The columns the two share, but those cleared, where nothing repeats.
        int32_t goneFrom = x1, goneTo = x1;
        if (cleared != nullptr && sy >= cleared->Top && sy < cleared->Bottom) {
            goneFrom = std::clamp<int32_t>(cleared->Left, x0, x1);
            goneTo = std::max(goneFrom, std::clamp<int32_t>(cleared->Right, x0, x1));
        }
        MarkUsed(row + left, row + x0, key, r.Used);
        MarkUsed(row + goneFrom, row + goneTo, key, r.Used);
        MarkUsed(row + x1, row + right, key, r.Used);
        for (const auto& [from, to] : {std::pair{x0, goneFrom}, std::pair{goneTo, x1}})
            if (from < to && MarkRow(row, prow, marks, from, to, key, prevKey, mine.Entries.data(), mine.Count,
                                     theirs.Entries.data(), theirs.Count, sameTable, r.Used))
                r.Any = true;
    }
    return true;
}

} // namespace

namespace {

void MergeRepeats(TGIFSubImage& frame, TGIFSubImage& previous, const TRect* cleared);

} // namespace

void TGIFSubImage::MergeWithPrevious(TGIFSubImage& previous) {
    if (previous.DisposalMethod() == 2 || previous.DisposalMethod() == 3) return;
    MergeRepeats(*this, previous, nullptr);
}

namespace {

// MergeWithPrevious, where previous's disposal clears cleared (nullptr: nothing) of what it shows.
void MergeRepeats(TGIFSubImage& frame, TGIFSubImage& previous, const TRect* cleared) {
    TGIFImage* image = frame.Image;
    TGIFColorMap& table = frame.ColorMap;
    TRepeats r;
    if (!FindRepeats(frame, previous, r, cleared) || !r.Any) return;
    int32_t target = frame.TransparentIndex();
    const bool wasTransparent = target >= 0;
    if (target < 0) {
        // A table with room gets a transparent entry appended (or another frame's transparent entry of the
        // global table is reused); in a full one, an entry none of the pixels that stay shows becomes the
        // transparent one.
        TGIFColorMap* global = image != nullptr ? &image->GetGlobalColorMap() : nullptr;
        const bool local = table.Count > 0;
        const int32_t count = local ? table.Count : (global != nullptr ? global->Count : 0);
        if (count == 0) return;
        if (count >= 256)
            for (int32_t i = 0; i < count && target < 0; ++i)
                if (!r.Used[size_t(i)]) target = i;
        if (target < 0 && count < 256) {
            if (local) {
                target = table.AppendColor(0);
            } else {
                for (int32_t i = 0; image != nullptr && i < image->Images.Count() && target < 0; ++i) {
                    TGIFSubImage* other = image->Images.Items(i);
                    const int32_t key = other->TransparentIndex();
                    if (other != &frame && other->ColorMap.Count == 0 && key >= 0 && key < count &&
                        !r.Used[size_t(key)])
                        target = key;
                }
                if (target < 0) target = global->AppendColor(0);
            }
        }
        if (target < 0) return;
    }
    for (int32_t y = r.Y0; y < r.Y1; ++y) {
        uint8_t* row = frame.Data.data() + size_t(y - frame.Top) * frame.Width - frame.Left;
        for (int32_t x = r.X0; x < r.X1; ++x)
            if (r.At(x, y)) row[x] = uint8_t(target);
    }
    if (!wasTransparent) {
        TGIFGraphicControlExtension* control = EnsureControl(frame);
        control->SetHasTransparency(true);
        control->TransparentIndex = uint8_t(target);
        frame.Transparent = true;
    }
    frame.FreeBitmap();
    frame.FreeMask();
}

} // namespace

namespace {

// Cuts an opaque frame to the rectangle of its pixels that do not repeat the previous frame (every one of
// its entries being in use there, none could become transparent); one pixel stays when none changes.
void CutToChanges(TGIFSubImage& frame, TGIFSubImage& previous, const TRect* cleared) {
    if (frame.TransparentIndex() >= 0) return;
    TRepeats r;
    if (!FindRepeats(frame, previous, r, cleared) || !r.Any) return;
    int32_t left = frame.Width, right = -1, top = frame.Height, bottom = -1;
    for (int32_t y = 0; y < frame.Height; ++y)
        for (int32_t x = 0; x < frame.Width; ++x) {
            const int32_t sx = frame.Left + x, sy = frame.Top + y;
            if (sx >= r.X0 && sx < r.X1 && sy >= r.Y0 && sy < r.Y1 && r.At(sx, sy)) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    if (right < 0) left = right = top = bottom = 0;
    const int32_t w = right - left + 1, h = bottom - top + 1;
    if (w == frame.Width && h == frame.Height) return;
    std::vector<uint8_t> cut(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
        std::copy_n(frame.Data.data() + size_t(top + y) * frame.Width + left, w, cut.data() + size_t(y) * w);
    frame.Data = std::move(cut);
    frame.Left = uint16_t(frame.Left + left);
    frame.Top = uint16_t(frame.Top + top);
    frame.Width = uint16_t(w);
    frame.Height = uint16_t(h);
    frame.FreeBitmap();
    frame.FreeMask();
}

// Cuts frame to rect (screen coordinates, inside the frame).
void CutTo(TGIFSubImage& frame, const TRect& rect) {
    frame.FitData();
    const int32_t w = rect.Width(), h = rect.Height();
    if (w == frame.Width && h == frame.Height) return;
    std::vector<uint8_t> cut(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
        std::copy_n(frame.Data.data() + size_t(rect.Top - frame.Top + y) * frame.Width +
                        (rect.Left - frame.Left),
                    w, cut.data() + size_t(y) * w);
    frame.Data = std::move(cut);
    frame.Left = uint16_t(rect.Left);
    frame.Top = uint16_t(rect.Top);
    frame.Width = uint16_t(w);
    frame.Height = uint16_t(h);
    frame.FreeBitmap();
    frame.FreeMask();
}

// How many pixels of a row differ from the one before them, counted eight at a time: each byte of a sum
// counts its column's breaks (up to 255 steps), the bytes then added in pairs.
uint32_t RowBreaks(const uint8_t* row, int32_t width) {
    constexpr uint64_t Low7 = 0x7F7F7F7F7F7F7F7Full, Ones = 0x0101010101010101ull,
                       Even = 0x00FF00FF00FF00FFull, Pairs = 0x0001000100010001ull;
    uint32_t breaks = 0;
    int32_t x = 1;
    while (x + 8 <= width) {
        uint64_t sum = 0;
        for (int32_t steps = 0; steps < 255 && x + 8 <= width; ++steps, x += 8) {
            uint64_t a, b;
            std::memcpy(&a, row + x, 8);
            std::memcpy(&b, row + x - 1, 8);
            const uint64_t t = a ^ b;
            // The top bit of each byte set where that byte of t is not 0.
            sum += ((((t & Low7) + Low7) | t) >> 7) & Ones;
        }
        breaks += uint32_t((((sum & Even) + ((sum >> 8) & Even)) * Pairs) >> 48);
    }
    for (; x < width; ++x)
        breaks += row[x] != row[x - 1];
    return breaks;
}

// Frame c merged with previous p: the pixels that repeat it transparent, or, when that breaks more runs
// of one index (runs of one colour broken by transparent pixels, which code larger), the frame cut to what
// changes and drawn whole there. cleared (nullptr: nothing): what p's disposal clears, which repeats nothing.
void MergeOrCut(TGIFSubImage& frame, TGIFSubImage& previous, bool crop, const TRect* cleared) {
    if (!crop) {
        MergeRepeats(frame, previous, cleared);
        return;
    }
    if (frame.Empty()) return;
    frame.FitData();
    // A frame with a transparent colour of its own keeps it and is merged.
    if (frame.TransparentIndex() >= 0) {
        MergeRepeats(frame, previous, cleared);
        return;
    }
    TGIFColorMap* global = frame.Image != nullptr ? &frame.Image->GetGlobalColorMap() : nullptr;
    const int32_t entries = frame.ColorMap.Count, globalEntries = global != nullptr ? global->Count : 0;
    std::vector<uint8_t> drawn = frame.Data;
    MergeRepeats(frame, previous, cleared);
    const int32_t key = frame.TransparentIndex();
    if (key < 0) {
        // No entry for transparency: cut to what changes.
        CutToChanges(frame, previous, cleared);
        return;
    }
    // The runs each way breaks; rows the merge left alone break as many either way. (Drawn whole, the frame
    // is cut to the box of its changes below: rows and columns outside it hold pixels of one transparent
    // index when merged, and as a rule few breaks when drawn.)
    const int32_t w = frame.Width;
    int64_t mergedBreaks = 0, drawnBreaks = 0;
    for (int32_t y = 0; y < frame.Height; ++y) {
        const uint8_t* m = frame.Data.data() + size_t(y) * size_t(w);
        const uint8_t* d = drawn.data() + size_t(y) * size_t(w);
        if (std::memcmp(m, d, size_t(w)) == 0) continue;
        mergedBreaks += RowBreaks(m, w);
        drawnBreaks += RowBreaks(d, w);
    }
    if (drawnBreaks >= mergedBreaks) return;
    int32_t left = w, right = -1, top = frame.Height, bottom = -1;
    for (int32_t y = 0; y < frame.Height; ++y) {
        const uint8_t* row = frame.Data.data() + size_t(y) * size_t(w);
        for (int32_t x = 0; x < w; ++x)
            if (row[x] != key) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    }
    if (right < 0) return;
    // Drawn whole, without the transparent entry the merge gave it (an appended one goes again: no other
    // frame took it since).
    frame.Data = std::move(drawn);
    frame.GraphicControlExtension->SetHasTransparency(false);
    frame.Transparent = false;
    if (entries > 0) frame.ColorMap.Count = entries;
    if (entries == 0 && global != nullptr) global->Count = globalEntries;
    CutTo(frame, Rect(frame.Left + left, frame.Top + top, frame.Left + right + 1, frame.Top + bottom + 1));
}

} // namespace

void TGIFImage::OptimizeFrames(uint8_t options, uint8_t reduction, uint8_t dither, int32_t reductionBits) {
    (void)reduction, (void)dither, (void)reductionBits;
    if (Images.Count() == 0) return;
    auto frameAt = [this](int32_t i) -> TGIFSubImage& { return *Images.Items(i); };
    Progress(gpsStarting, 0, "Optimizing...");
    // Some players let a frame without a disposal (0) keep the one of the frame before. Under cleanup such a
    // frame of an animation gets 1, which every player reads as browsers read 0: the file then plays the
    // same everywhere. Otherwise a frame counts as disposed (2 or 3) when it is in either reading, and steps
    // that would change what either shows leave it alone.
    if ((options & ooCleanup) && Images.Count() > 1)
        for (int32_t i = 0; i < Images.Count(); ++i)
            if (TGIFGraphicControlExtension* control = frameAt(i).GraphicControlExtension;
                control != nullptr && control->GetDisposalMethod() == 0)
                control->SetDisposalMethod(1);
    std::vector<int32_t> kept(size_t(Images.Count()));
    for (int32_t i = 0, last = 0; i < Images.Count(); ++i) {
        const int32_t own = frameAt(i).DisposalMethod();
        last = own != 0 ? own : last;
        kept[size_t(i)] = last;
    }
    auto disposed = [&](int32_t i, int32_t how) {
        return frameAt(i).DisposalMethod() == how || kept[size_t(i)] == how;
    };
    // An animation stays one, with its loop and its time, when its frames fold into fewer.
    const bool animated = Images.Count() > 1;

    if (options & ooColorMap) {
        if (Header.ColorMap.Count > 0) Header.ColorMap.PackByUsage();
        for (int32_t i = 0; i < Images.Count(); ++i)
            if (frameAt(i).ColorMap.Count > 0) frameAt(i).ColorMap.PackByUsage();
    }
    if (options & ooCleanup) {
        for (int32_t i = 0; i + 1 < Images.Count(); ++i) {
            TGIFSubImage& f = frameAt(i);
            TGIFSubImage& next = frameAt(i + 1);
            const int32_t disposal = f.DisposalMethod();
            // The next frame hides what the disposal leaves, unless it brings that back itself; it must
            // have a disposal of its own, which no reading takes from this frame.
            const int32_t after = next.DisposalMethod();
            if ((disposal == 2 || disposal == 3) && (after == 1 || after == 2) && CoversOpaque(next, f)) {
                f.GraphicControlExtension->SetDisposalMethod(1);
                kept[size_t(i)] = 1;
            }
        }
        for (int32_t i = 0; i < Images.Count(); ++i) {
            TGIFSubImage& f = frameAt(i);
            const int32_t key = f.TransparentIndex();
            // A frame restored to the background keeps it, so that every player shows nothing there.
            if (key >= 0 && !UsesIndex(f, key) && !disposed(i, 2)) {
                f.GraphicControlExtension->SetHasTransparency(false);
                f.Transparent = false;
            }
        }
    }
    // A frame restored to the background (in both readings) needs to be no larger than what it changes
    // and what the frames after it draw over: cut to that, it clears no more than must be, and the frame
    // after it repeats what it leaves elsewhere. Frames restored to what they were drawn over hide what it
    // leaves only while they show, so each of them and the first frame after them that stays must draw
    // over it (after the last frame nothing shows it: a player starts the loop again on an empty screen).
    // Found before any frame is merged.
    std::vector<TRect> clears(size_t(Images.Count()));
    // Where the screen shows something, as the frames played so far leave it (while both readings agree on
    // their disposals: after that, anywhere). Played only as far as a frame to cut needs.
    const int32_t screenW = Header.Width, screenH = Header.Height;
    std::vector<uint8_t> shown(size_t(screenW) * size_t(screenH), 0);
    bool shownKnown = true;
    int32_t played = 0;
    const auto play = [&](int32_t i) {
        TGIFSubImage& f = frameAt(i);
        const int32_t own = f.DisposalMethod();
        shownKnown = shownKnown && (own != 0 || kept[size_t(i)] <= 1);
        // A frame restored to what it was drawn over leaves the screen as it found it.
        if (!shownKnown || f.Empty() || own == 3) return;
        f.FitData();
        const int32_t key = f.TransparentIndex();
        const int32_t x1 = std::min<int32_t>(f.Left + f.Width, screenW),
                      y1 = std::min<int32_t>(f.Top + f.Height, screenH);
        for (int32_t y = f.Top; y < y1; ++y) {
            uint8_t* row = shown.data() + size_t(y) * size_t(screenW);
            const uint8_t* data = f.Data.data() + size_t(y - f.Top) * f.Width - f.Left;
            for (int32_t x = f.Left; x < x1; ++x)
                if (own == 2)
                    row[x] = 0;
                else if (data[x] != key)
                    row[x] = 1;
        }
    };
    for (int32_t i = 0; (options & ooCrop) && (options & ooMerge) && i + 1 < Images.Count(); ++i) {
        TGIFSubImage& f = frameAt(i);
        if (f.Empty() || f.DisposalMethod() != 2 || kept[size_t(i)] != 2) continue;
        int32_t stays = i + 1;
        while (stays < Images.Count() && frameAt(stays).DisposalMethod() != 0 && disposed(stays, 3))
            ++stays;
        if (stays < Images.Count() && frameAt(stays).DisposalMethod() == 0) continue;
        for (; played < i; ++played)
            play(played);
        f.FitData();
        const int32_t key = f.TransparentIndex();
        // Which pixels of the frame every one of those frames draws over.
        std::vector<uint8_t> drawnOver(f.Data.size(), 1);
        for (int32_t n = i + 1; n <= std::min(stays, Images.Count() - 1); ++n) {
            TGIFSubImage& next = frameAt(n);
            next.FitData();
            const int32_t nextKey = next.TransparentIndex();
            for (int32_t y = 0; y < f.Height; ++y)
                for (int32_t x = 0; x < f.Width; ++x) {
                    const int32_t sx = f.Left + x, sy = f.Top + y;
                    uint8_t& drawn = drawnOver[size_t(y) * f.Width + size_t(x)];
                    drawn &= uint8_t(sx >= next.Left && sx < next.Left + next.Width && sy >= next.Top &&
                                     sy < next.Top + next.Height &&
                                     next.Data[size_t(sy - next.Top) * next.Width + size_t(sx - next.Left)] !=
                                         nextKey);
                }
        }
        // What the screen before it shows: the frame before's picture (but what that one clears), unless it
        // is restored otherwise.
        TRepeats r;
        const bool before =
            i > 0 && (!clears[size_t(i - 1)].IsEmpty() || (!disposed(i - 1, 2) && !disposed(i - 1, 3)));
        const bool repeats =
            before && FindRepeats(f, frameAt(i - 1), r,
                                  clears[size_t(i - 1)].IsEmpty() ? nullptr : &clears[size_t(i - 1)]);
        TRect need{};
        for (int32_t y = 0; y < f.Height; ++y)
            for (int32_t x = 0; x < f.Width; ++x) {
                const int32_t sx = f.Left + x, sy = f.Top + y;
                const bool drawnNext = drawnOver[size_t(y) * f.Width + size_t(x)] != 0;
                const uint8_t v = f.Data[size_t(y) * f.Width + size_t(x)];
                const bool repeated =
                    repeats && sx >= r.X0 && sx < r.X1 && sy >= r.Y0 && sy < r.Y1 && r.At(sx, sy);
                // Where it shows nothing, nothing is left to clear.
                const bool empty =
                    v == key && shownKnown &&
                    (sx >= screenW || sy >= screenH || shown[size_t(sy) * size_t(screenW) + size_t(sx)] == 0);
                if ((!drawnNext && !empty) || (v != key && !repeated))
                    need = need.IsEmpty() ? Rect(sx, sy, sx + 1, sy + 1)
                                          : Rect(std::min(need.Left, sx), std::min(need.Top, sy),
                                                 std::max(need.Right, sx + 1), std::max(need.Bottom, sy + 1));
            }
        clears[size_t(i)] = need;
    }
    if (options & ooMerge) {
        for (int32_t c = Images.Count() - 1; c >= 1; --c) {
            int32_t p = c - 1;
            while (p >= 1 && frameAt(p).DisposalMethod() == 3 && kept[size_t(p)] == 3)
                --p;
            const TRect* cleared = clears[size_t(p)].IsEmpty() ? nullptr : &clears[size_t(p)];
            // Where the readings part, the frame merged with would differ.
            if (cleared == nullptr && (disposed(p, 2) || disposed(p, 3))) continue;
            // A frame that found no entry for transparency is still cut to what it changes, unless it is
            // restored to the background (a cut frame would clear less).
            MergeOrCut(frameAt(c), frameAt(p), (options & ooCrop) && !disposed(c, 2), cleared);
            Progress(gpsRunning, (Images.Count() - c) * 50 / Images.Count(), "Optimizing...");
        }
    }
    if (options & ooCrop) {
        for (int32_t c = Images.Count() - 1; c >= 0; --c) {
            TGIFSubImage& f = frameAt(c);
            if (!clears[size_t(c)].IsEmpty()) {
                CutTo(f, clears[size_t(c)]);
                continue;
            }
            // Restoring to the background clears the frame's whole rectangle: a cut one would clear less.
            if (f.Empty() || f.TransparentIndex() < 0 || disposed(c, 2)) continue;
            const int32_t key = f.TransparentIndex();
            const uint16_t delay = f.GraphicControlExtension->GetDelayTime();
            const bool prevDisposed = c > 0 && (disposed(c - 1, 2) || disposed(c - 1, 3));
            // Without it, a frame after it that has no disposal would take another in some players.
            const bool carries =
                f.DisposalMethod() != 0 && c + 1 < Images.Count() && frameAt(c + 1).DisposalMethod() == 0;
            // Frame 0 carries the loop and the comment, and after a frame that is disposed the frame
            // shows the disposed screen for its time: those stay as one transparent pixel.
            // A time the frame before cannot hold as well as its own stays a frame of its own.
            const int32_t prevDelay = c > 0 && frameAt(c - 1).GraphicControlExtension != nullptr
                                          ? frameAt(c - 1).GraphicControlExtension->GetDelayTime()
                                          : 0;
            // Folded, the two times must show as long as they did, in browsers too.
            const bool keep = c == 0 || prevDisposed || carries || !GifDelaysFold(prevDelay, delay);
            f.FitData();
            const uint16_t l = f.Left, t = f.Top;
            const bool allClear =
                std::all_of(f.Data.begin(), f.Data.end(), [key](uint8_t v) { return v == key; });
            if (!allClear) {
                f.TrimTransparentBorder();
                continue;
            }
            if (keep) {
                f.Data.assign(1, uint8_t(key));
                f.Left = l;
                f.Top = t;
                f.Width = 1;
                f.Height = 1;
                f.FreeBitmap();
                f.FreeMask();
                continue;
            }
            // The frame's time goes to the frame before, so the animation keeps its length.
            TGIFGraphicControlExtension* prev = EnsureControl(frameAt(c - 1));
            prev->SetDelayTime(uint16_t(prev->GetDelayTime() + delay));
            Images.Delete(c);
            kept.erase(kept.begin() + c);
            clears.erase(clears.begin() + c);
        }
    }
    if (options & ooCleanup) {
        for (int32_t i = Images.Count() - 1; i >= 0; --i) {
            TGIFSubImage& f = frameAt(i);
            bool commentKept = false;
            for (int32_t e = f.Extensions.Count() - 1; e >= 0; --e) {
                TGIFExtension* ext = f.Extensions.Items(e);
                bool drop = false;
                if (dynamic_cast<TGIFCommentExtension*>(ext) != nullptr) {
                    // The document's comment lives on frame 0; keep the last one there (walking back).
                    drop = i != 0 || commentKept;
                    commentKept = true;
                } else if (dynamic_cast<TGIFTextExtension*>(ext) != nullptr) {
                    drop = true;
                } else if (dynamic_cast<TGIFAppExtNSLoop*>(ext) != nullptr) {
                    drop = !(i == 0 && animated);
                } else if (dynamic_cast<TGIFUnknownAppExtension*>(ext) != nullptr ||
                           dynamic_cast<TGIFUnknownExtension*>(ext) != nullptr) {
                    drop = true;
                }
                if (drop) DeleteExtension(f, e);
            }
            // In an animation every frame keeps its control block: some players give a frame without one
            // the delay of the frame before.
            if (TGIFGraphicControlExtension* control = f.GraphicControlExtension) {
                if (!animated && !control->HasTransparency() && !control->WaitsForInput())
                    DeleteExtension(f, f.Extensions.IndexOf(control));
            }
            if (i > 0 && f.Empty() && f.Extensions.Count() == 0) Images.Delete(i);
        }
    }
    Progress(gpsEnding, 100, "Optimizing...");
}

} // namespace vell
