#include "formats/GifDocument.h"

#include <algorithm>
#include <array>

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "formats/GifCompose.h"
#include "formats/GifConvert.h"
#include "formats/GifImage.h"
#include "formats/GifPlainScreen.h"
#include "formats/NativeFormat.h"
#include "formats/PaletteMan.h"
#include "platform/Stream.h"
#include "raster/MedianCut.h"
#include "raster/SaveOption.h"
#include "services/MessageSeam.h"
#include "services/ShellHooks.h"

namespace vell {

namespace {

// A plain save makes and writes frames in groups of about this many pixels (and at least this many frames).
constexpr int64_t GroupPixels = int64_t(1) << 20;
constexpr int32_t MinGroupFrames = 8;

// Reports progress 0 when the save ends, by any path.
struct TProgressEnd {
    void* Sender;
    ~TProgressEnd() { DoProgress(Sender, 0); }
};

void WriteStreamToFile(TMemoryStream& data, const std::string& fileName) {
    TSafeFileStream file(fileName);
    file.WriteBuffer(data.Memory(), data.GetSize());
    file.Commit();
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

// A frame as its GIF file gave it: its place, its pixels as coded there (in the file's memory), its
// transparent index and its own table's size.
class TGifFrameCoding : public TFrameCoding {
public:
    TGifFrameCoding(const TGIFSubImage& read, const TGIFCodedPixels& pixels)
        : Pixels(pixels), Left(read.Left), Top(read.Top), Key(int16_t(read.TransparentIndex())),
          TableCount(int16_t(read.ColorMap.Count)) {}
    TGIFCodedPixels Pixels;
    uint16_t Left;
    uint16_t Top;
    int16_t Key;
    int16_t TableCount;
    // Whether the file gave the frame over the whole screen of width x height.
    bool Covers(int32_t width, int32_t height) const {
        return Left == 0 && Top == 0 && Pixels.Width == width && Pixels.Height == height;
    }
    // The coded pixels of frame, whose coding this is, owned with it.
    std::shared_ptr<const TGIFCodedPixels> Shared(const TFrame& frame) const {
        return std::shared_ptr<const TGIFCodedPixels>(frame.Coding, &Pixels);
    }
    TGifFrameRect Rect(const TFrame& frame) const { return {Left, Top, Shared(frame), Key, TableCount}; }
};

// The codings of one read's frames, in one piece of memory: one small object a frame apart from the
// pictures would scatter the heap the pictures are taken from.
struct TGifFrameCodings {
    std::vector<TGifFrameCoding> Frames;
};

// Whether some frame of doc was given by its file as a rectangle the plain save may write it as.
bool HasFrameRects(TFrameList& doc, int32_t width, int32_t height) {
    for (int32_t i = 0; i < doc.Count(); ++i)
        if (const auto* coding = dynamic_cast<const TGifFrameCoding*>(doc.GetFrameRaw(i)->Coding.get());
            coding != nullptr && !coding->Covers(width, height))
            return true;
    return false;
}

// Frames per group of a save that writes frames a group at a time: about GroupPixels of the screen.
int32_t GroupFrames(const TGIFImage& image) {
    const int64_t framePixels = std::max<int64_t>(int64_t(image.Header.Width) * image.Header.Height, 1);
    return int32_t(std::clamp<int64_t>(GroupPixels / framePixels, MinGroupFrames, 1 << 20));
}

// Writes the frames first..last - 1 of image to file through out, which is left empty: the header before
// frame 0 and the trailer after frame count - 1. Only the group's frames are coded in memory at once.
void WriteFrameGroup(TGIFImage& image, TMemoryStream& out, TStream& file, int32_t first, int32_t last,
                     int32_t count) {
    if (first == 0) image.SaveHeader(out);
    image.SaveFrames(out, first, last);
    if (last == count) out.WriteU8(';');
    file.WriteBuffer(out.Memory(), out.GetSize());
    out.SetSize(0);
}

// The whole of image written to file a group of frames at a time; false, the file left part-written, as
// soon as it holds more than limit bytes (limit < 0: no limit).
bool WriteInGroups(TGIFImage& image, TStream& file, int64_t limit = -1) {
    TMemoryStream out;
    const int32_t count = image.Images.Count(), group = GroupFrames(image);
    for (int32_t first = 0; first == 0 || first < count; first += group) {
        WriteFrameGroup(image, out, file, first, std::min(count, first + group), count);
        if (limit >= 0 && file.GetSize() > limit) return false;
    }
    return true;
}

// Before optimizing: one global table when it holds every colour the frames show, else each frame keeps
// its own (a shared table too small for them would recolour frames), packed by use so that pixels that
// repeat the screen find a free entry to become transparent in.
void ShareOrPackTables(TGIFImage& image) {
    if (image.MergeColorTables(true)) return;
    for (int32_t i = 0; i < image.Images.Count(); ++i)
        image.Images.Items(i)->ColorMap.PackByUsage();
}

bool SameTable(const TGIFColorMap& a, const TGIFColorMap& b) {
    return a.Count == b.Count &&
           std::equal(a.Entries.begin(), a.Entries.begin() + a.Count, b.Entries.begin());
}

// The disposal a frame has in players that let a frame without one (0) keep the one before it.
int32_t ActsAsDisposal(TFrame& frame) {
    if (frame.Disposal != 0 || frame.Owner == nullptr) return frame.Disposal;
    for (int32_t i = frame.GetIndex() - 1; i >= 0; --i)
        if (const int32_t d = frame.Owner->GetFrameRaw(i)->Disposal; d != 0) return d;
    return 0;
}

// An entry of frame's table that none of its pixels uses (one appended when all are and there is room);
// -1 when the table is full.
int32_t UnusedEntry(TGIFSubImage& frame) {
    std::array<bool, 256> used{};
    for (uint8_t p : frame.Data)
        used[p] = true;
    for (int32_t i = 0; i < frame.ColorMap.Count; ++i)
        if (!used[size_t(i)]) return i;
    return frame.ColorMap.Count > 0 && frame.ColorMap.Count < 256 ? frame.ColorMap.AppendColor(0) : -1;
}

// A colour value for a raw transparent pixel of a deeper surface.
int32_t KeyColor(TDIBSurface& surface, int32_t key) {
    uint8_t r, g, b;
    surface.PixelToRGB(uint32_t(key), r, g, b);
    return r | (g << 8) | (b << 16);
}

} // namespace

void AddToGif(TFrame& frame, TGIFImage& image, bool interlaced, bool loop, uint16_t loopCount,
              const std::string& comment) {
    TFastLayerList& stack = *frame.Layers;
    if (stack.Changed) stack.Refresh();
    TDIBSurface& composite = *stack.Composite->Surface;
    const int32_t depth = GetDIBColorDepth(composite);
    TDIB bitmap;
    bitmap.SetSwappable(false);
    bitmap.Assign(&composite);
    // A deeper frame is reduced to a palette by the codec; its key then goes by colour.
    const bool byColor = depth > 8 && frame.TransColor >= 0;
    const int32_t index = image.AddFrame(&bitmap, byColor ? KeyColor(composite, frame.TransColor) : -1);
    TGIFSubImage& sub = *image.Images.Items(index);
    if (depth == 4) CopyDIB4ToGIFImage(bitmap, sub);
    sub.SetInterlacedFlag(interlaced);
    // The file's own coding of the frame, which the writer takes only if it still codes these indexes.
    if (depth <= 8)
        if (const auto* coding = dynamic_cast<const TGifFrameCoding*>(frame.Coding.get());
            coding != nullptr && coding->Covers(composite.Width, composite.Height))
            sub.Reuse = coding->Shared(frame);

    // The codec's own control extension (a deeper frame's key), kept for the order below.
    std::unique_ptr<TGIFExtension> own;
    if (sub.GraphicControlExtension != nullptr) {
        own = sub.Extensions.Remove(sub.GraphicControlExtension);
        sub.GraphicControlExtension = nullptr;
    }
    const int32_t count = frame.Owner != nullptr ? frame.Owner->Count() : 1;
    const bool first = frame.GetIndex() <= 0;
    if (count > 1 && first && loop) {
        auto ext = std::make_unique<TGIFAppExtNSLoop>(&sub);
        ext->LoopCount = loopCount;
        sub.Extensions.AddItem(std::move(ext));
    }
    if (first && !comment.empty()) {
        auto ext = std::make_unique<TGIFCommentExtension>(&sub);
        ext->Lines = SplitLines(comment);
        sub.Extensions.AddItem(std::move(ext));
    }
    auto* gce = static_cast<TGIFGraphicControlExtension*>(own.release());
    std::unique_ptr<TGIFGraphicControlExtension> control(gce);
    if (count > 1) {
        if (!control) control = std::make_unique<TGIFGraphicControlExtension>(&sub);
        // Clamped: a long delay must not wrap round to a short one.
        control->SetDelayTime(uint16_t(std::clamp(frame.Delay / 10, 0, 65535)));
        control->SetDisposalMethod(frame.Disposal);
    }
    if (frame.TransColor >= 0 && !byColor) {
        if (!control) control = std::make_unique<TGIFGraphicControlExtension>(&sub);
        sub.GraphicControlExtension = control.get();
        control->SetHasTransparency(true);
        control->SetTransparentIndex(frame.TransColor & 0xFF);
    } else if (count > 1 && ActsAsDisposal(frame) == 2 && control && !control->HasTransparency()) {
        // Restored to the background, the frame's rectangle shows nothing; some players fill it with the
        // background colour instead unless the frame has a transparent colour: it gets one its pixels do
        // not use.
        const int32_t unused = UnusedEntry(sub);
        if (unused >= 0) {
            sub.GraphicControlExtension = control.get();
            control->SetHasTransparency(true);
            control->TransparentIndex = uint8_t(unused);
        }
    }
    if (control) {
        sub.GraphicControlExtension = control.get();
        sub.Extensions.AddItem(std::move(control));
    }
    sub.KeepBitmap(false);
}

namespace {

// The document written as it stands, a frame per frame with its own table unless the frames share one.
// Frames are made, written and let go a few at a time: their indexes never all exist at once, and the
// memory of one group's indexes serves the next. Each group goes to the file as it is done, its memory
// serving the next too.
// Stops, returning false, as soon as the file holds more than limit bytes (limit < 0: no limit).
bool WritePlain(TFrameList& doc, TStream& file, bool interlaced, bool loop, uint16_t loopCount,
                const std::string& comment, int64_t limit = -1) {
    TGIFImage a;
    a.UseBackgroundColor(doc.BGColor);
    const int32_t count = doc.Count();
    a.Header.Width = uint16_t(doc.GetFrameRaw(0)->Layers->GetWidth());
    a.Header.Height = uint16_t(doc.GetFrameRaw(0)->Layers->GetHeight());
    TMemoryStream out;
    // Frames their file gave as smaller rectangles are written as those wherever that plays the same: the
    // screen is played along as the frames are written.
    std::unique_ptr<TGifPlainScreen> screen;
    if (count > 1 && doc.GetBpp() <= 8 && HasFrameRects(doc, a.Header.Width, a.Header.Height))
        screen = std::make_unique<TGifPlainScreen>(a.Header.Width, a.Header.Height);
    // The last disposal other than 0, which some players carry over to frames without one.
    int32_t carried = 0;
    const int32_t group = GroupFrames(a);
    for (int32_t first = 0; first < count; first += group) {
        const int32_t last = std::min(count, first + group);
        for (int32_t i = first; i < last; ++i) {
            TFrame& frame = *doc.GetFrameRaw(i);
            AddToGif(frame, a, interlaced, loop, loopCount, comment);
            DoProgress(&doc, (i + 1) * 100 / count);
            if (i == 0) a.Header.ColorMap.Assign(a.Images.Items(0)->ColorMap);
            // Frames of one palette use the global table; a frame whose table is not that one keeps its
            // own, so that it shows its own colours.
            TGIFColorMap& own = a.Images.Items(i)->ColorMap;
            if (count == 1 || (doc.SyncPal && SameTable(own, a.Header.ColorMap))) own.ResetTable();
            if (screen) {
                const auto* coding = dynamic_cast<const TGifFrameCoding*>(frame.Coding.get());
                const TGifFrameRect rect = coding != nullptr ? coding->Rect(frame) : TGifFrameRect{};
                screen->Place(*a.Images.Items(i), coding != nullptr ? &rect : nullptr,
                              frame.Disposal == 0 && carried == 2);
            }
            if (frame.Disposal != 0) carried = frame.Disposal;
            // A frame its file's own coding still codes is written as that: its index memory serves
            // the next frame at once.
            a.CodeFromReuse(i);
        }
        WriteFrameGroup(a, out, file, first, last, count);
        for (int32_t i = first; i < last; ++i)
            a.ReleaseIndexes(i);
        if (limit >= 0 && file.GetSize() > limit) return false;
    }
    return true;
}

// Gives an optimised image the background colour of the plain file: players that show the background
// colour (before the first frame, or where a frame is restored to it) then show the same in both.
void KeepBackground(TGIFImage& image, int32_t color) {
    TGIFColorMap& global = image.Header.ColorMap;
    int32_t index = global.Count > 0 && global.FindColor(color) >= 0 ? global.FindColor(color) : -1;
    if (index < 0 && global.Count < 256) index = global.AppendColor(color);
    if (index >= 0) image.Header.BackgroundIndex = uint8_t(index);
}

} // namespace

void SaveToGif(TFrameList& doc, const std::string& fileName, bool optimize, bool interlaced, bool loop,
               uint16_t loopCount, const std::string& comment) {
    TProgressEnd progressEnd{&doc};
    const int32_t count = doc.Count();
    if (count == 0) {
        TGIFImage a;
        a.UseBackgroundColor(doc.BGColor);
        TMemoryStream out;
        a.SaveToStream(out);
        WriteStreamToFile(out, fileName);
        return;
    }
    if (!optimize) {
        TSafeFileStream file(fileName);
        WritePlain(doc, file, interlaced, loop, loopCount, comment);
        file.Commit();
        return;
    }
    // Two ways of optimizing are tried beside the plain file and the smallest kept. Each is made and
    // written in turn, so that the frames are held once at a time: the second is built again as a copy of
    // the first would be (without the file's own coding). Each is written to a file of its own, a group of
    // frames at a time, and the smallest one takes the target's name: none is held in memory. The way
    // with merging, the smaller as a rule, goes first; the others stop as soon as they are larger than the
    // best so far, which they would not replace (the way without merging wins a tie, the plain file none).
    const int32_t bits = doc.GetBpp() <= 4 ? 4 : 8;
    const uint8_t base = doc.SyncPal ? 0x1D : 0x15;
    // The plain file's background colour: frame 0's first entry.
    const TRGBQuad& first = doc.GetFrameRaw(0)->Layers->Composite->Surface->ColorTable[0];
    const int32_t background = first.rgbRed | first.rgbGreen << 8 | first.rgbBlue << 16;
    TSafeFileStream written(fileName), merged(fileName), plain(fileName);
    TSafeFileStream* best = &merged;
    for (TSafeFileStream* file : {&merged, &written}) {
        TGIFImage image;
        image.UseBackgroundColor(doc.BGColor);
        image.Header.Width = uint16_t(doc.GetFrameRaw(0)->Layers->GetWidth());
        image.Header.Height = uint16_t(doc.GetFrameRaw(0)->Layers->GetHeight());
        for (int32_t i = 0; i < count; ++i) {
            AddToGif(*doc.GetFrameRaw(i), image, interlaced, loop, loopCount, comment);
            if (file == &merged) image.Images.Items(i)->Reuse.reset();
            DoProgress(&doc, (i + 1) * 100 / count);
        }
        ShareOrPackTables(image);
        image.OptimizeFrames(file == &merged ? uint8_t(base | 2) : base, 0, 0, bits);
        KeepBackground(image, background);
        if (file == &merged)
            WriteInGroups(image, *file);
        else if (WriteInGroups(image, *file, merged.GetSize()))
            best = &written;
    }
    // Optimizing must not cost: the plain file is kept when it is the smaller.
    if (WritePlain(doc, plain, interlaced, loop, loopCount, comment, best->GetSize() - 1) &&
        plain.GetSize() < best->GetSize())
        best = &plain;
    best->Commit();
}

namespace {

// Frame of image, grown to rect (which holds its own), its new pixels transparent.
void GrowFrame(TGIFSubImage& frame, const TRect& rect, uint8_t key) {
    std::vector<uint8_t> data(size_t(rect.Width()) * size_t(rect.Height()), key);
    for (int32_t y = 0; y < frame.Height; ++y)
        std::copy_n(frame.Data.data() + size_t(y) * frame.Width, frame.Width,
                    data.data() + size_t(frame.Top - rect.Top + y) * size_t(rect.Width()) +
                        (frame.Left - rect.Left));
    frame.Data = std::move(data);
    frame.Left = uint16_t(rect.Left);
    frame.Top = uint16_t(rect.Top);
    frame.Width = uint16_t(rect.Width());
    frame.Height = uint16_t(rect.Height());
}

// The frame's transparent index, an entry of its own made for it when it has none; -1 when its table is
// full.
int32_t TransparentEntry(TGIFSubImage& frame) {
    if (frame.TransparentIndex() >= 0) return frame.TransparentIndex();
    if (frame.ColorMap.Count >= 256) return -1;
    const int32_t index = frame.ColorMap.AppendColor(0);
    frame.GraphicControlExtension->SetHasTransparency(true);
    frame.GraphicControlExtension->TransparentIndex = uint8_t(index);
    return index;
}

// Hundredths each frame of a split time keeps at least: browsers show a shorter frame for a tenth.
constexpr uint16_t ShortestShownDelay = 2;

// After before, a frame of rect that shows nothing new and clears rect when it is done: it takes the last
// hundredths of the time browsers show before for (a tenth for a delay below 2), so the screen stays as
// long as it did. nullptr where that time is too short to share.
TGIFSubImage* AddClearingFrame(TGIFImage& gif, TGIFSubImage& before, const TRect& rect, bool interlaced) {
    TGIFGraphicControlExtension& time = *before.GraphicControlExtension;
    const int32_t shown = GifShownDelay(time.GetDelayTime());
    if (shown < 2 * ShortestShownDelay) return nullptr;
    time.SetDelayTime(uint16_t(shown - ShortestShownDelay));
    auto frame = std::make_unique<TGIFSubImage>(&gif);
    frame->Left = uint16_t(rect.Left);
    frame->Top = uint16_t(rect.Top);
    frame->Width = uint16_t(rect.Width());
    frame->Height = uint16_t(rect.Height());
    frame->ColorMap.AppendColor(0);
    frame->Data.assign(size_t(rect.Width()) * size_t(rect.Height()), 0);
    auto control = std::make_unique<TGIFGraphicControlExtension>(frame.get());
    frame->GraphicControlExtension = control.get();
    control->SetDelayTime(ShortestShownDelay);
    control->SetHasTransparency(true);
    control->TransparentIndex = 0;
    frame->Extensions.AddItem(std::move(control));
    frame->SetInterlacedFlag(interlaced);
    TGIFSubImage* raw = frame.get();
    gif.AddFrame(std::move(frame));
    return raw;
}

// Frees an entry of before's full table for a transparent one, where no frame of its own can clear after
// it: the closer two of its colours, the less used one drawn as the other. Only this frame loses a colour;
// shown (the screen of width) then shows what it draws.
int32_t FreeEntryByMerging(TGIFSubImage& before, std::vector<uint32_t>& shown, int32_t width) {
    TGIFColorMap& map = before.ColorMap;
    std::array<int64_t, 256> uses{};
    for (uint8_t p : before.Data)
        ++uses[p];
    int32_t from = -1, to = -1;
    int64_t best = INT64_MAX;
    for (int32_t a = 0; a < map.Count; ++a)
        for (int32_t b = a + 1; b < map.Count; ++b) {
            const TGIFColor& x = map.Entries[size_t(a)];
            const TGIFColor& y = map.Entries[size_t(b)];
            const int64_t dr = x.Red - y.Red, dg = x.Green - y.Green, db = x.Blue - y.Blue;
            const int64_t d = (dr * dr + dg * dg + db * db) * std::min(uses[size_t(a)], uses[size_t(b)]);
            if (d < best) {
                best = d;
                from = uses[size_t(a)] < uses[size_t(b)] ? a : b;
                to = from == a ? b : a;
            }
        }
    if (from < 0) return -1;
    const TGIFColor& c = map.Entries[size_t(to)];
    const uint32_t value = 0xFF000000u | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
    for (int32_t y = 0; y < before.Height; ++y)
        for (int32_t x = 0; x < before.Width; ++x) {
            uint8_t& p = before.Data[size_t(y) * before.Width + size_t(x)];
            if (p != from) continue;
            p = uint8_t(to);
            shown[size_t(before.Top + y) * size_t(width) + size_t(before.Left + x)] = value;
        }
    map.Entries[size_t(from)] = TGIFColor{0, 0, 0};
    before.GraphicControlExtension->SetHasTransparency(true);
    before.GraphicControlExtension->TransparentIndex = uint8_t(from);
    return from;
}

TRect Extend(const TRect& r, int32_t x, int32_t y) {
    if (r.IsEmpty()) return Rect(x, y, x + 1, y + 1);
    return Rect(std::min(r.Left, x), std::min(r.Top, y), std::max(r.Right, x + 1), std::max(r.Bottom, y + 1));
}

// Whether some pixel of rect must show what it showed through a transparent entry: it shows nothing, or
// a colour the changed pixels (colors, sorted) do not, so that it cannot be drawn again as it is.
bool MustShowThrough(const std::vector<uint32_t>& picture, const std::vector<uint32_t>& shown,
                     const std::vector<uint32_t>& colors, int32_t width, const TRect& rect) {
    for (int32_t y = rect.Top; y < rect.Bottom; ++y)
        for (int32_t x = rect.Left; x < rect.Right; ++x) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            if (picture[i] == shown[i] &&
                (picture[i] == 0 || !std::binary_search(colors.begin(), colors.end(), picture[i])))
                return true;
        }
    return false;
}

// Whether picture shows more than 256 values (its transparent pixels, 0, counting as one).
bool MoreColorsThanATable(const std::vector<uint32_t>& picture) {
    std::vector<uint32_t> seen;
    seen.reserve(257);
    uint32_t last = 0;
    bool any = false;
    for (uint32_t c : picture) {
        if (any && c == last) continue;
        any = true;
        last = c;
        auto at = std::lower_bound(seen.begin(), seen.end(), c);
        if (at != seen.end() && *at == c) continue;
        if (seen.size() == 256) return true;
        seen.insert(at, c);
    }
    return false;
}

// The value a pixel of picture shows in the file where shown holds value: in a picture of more colours than
// a table holds (reducible), a pixel the source does not change (the same as in previous) keeps what is
// shown, so that a still scene does not shimmer.
inline uint32_t KeptValue(uint32_t value, uint32_t previous, uint32_t shown, bool reducible) {
    return reducible && value == previous && shown != 0 ? shown : value;
}

// What the next frame would draw of picture: how many pixels change, and whether their colours take a whole
// table or more (256 or more, its transparent pixels counting as one), were cleared (a rectangle of the
// screen of width) restored to the background first, so that every pixel there that picture shows is drawn
// again. showedBefore (nullptr: shown): what the file showed for the picture before, whose colours pixels
// the source does not change keep.
struct TChangeCount {
    int64_t Pixels = 0;
    bool FillsATable = false;
};

TChangeCount CountChanges(const std::vector<uint32_t>& picture, const std::vector<uint32_t>& shown,
                          const std::vector<uint32_t>& previous, bool reducible, int32_t width,
                          const TRect& cleared, const std::vector<uint32_t>* showedBefore = nullptr) {
    TChangeCount count;
    std::vector<uint32_t> seen;
    seen.reserve(256);
    uint32_t last = 0;
    bool any = false;
    const int32_t height = int32_t(picture.size() / size_t(width));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            const bool inside =
                y >= cleared.Top && y < cleared.Bottom && x >= cleared.Left && x < cleared.Right;
            const uint32_t there = inside ? 0 : shown[i];
            const uint32_t value =
                KeptValue(picture[i], previous[i], showedBefore ? (*showedBefore)[i] : there, reducible);
            if (value == there) continue;
            ++count.Pixels;
            if (count.FillsATable || (any && value == last)) continue;
            any = true;
            last = value;
            auto at = std::lower_bound(seen.begin(), seen.end(), value);
            if (at != seen.end() && *at == value) continue;
            if (seen.size() == 255)
                count.FillsATable = true;
            else
                seen.insert(at, value);
        }
    return count;
}

// Whether every pixel picture shows nothing at (0) shows nothing in screen too.
bool Restorable(const std::vector<uint32_t>& picture, const std::vector<uint32_t>& screen) {
    for (size_t i = 0; i < picture.size(); ++i)
        if (picture[i] == 0 && screen[i] != 0) return false;
    return true;
}

// Where a picture's changes pass a table only because a clearing drew again pixels the source does not
// change (the same in source as in older): the source's own changes stay exact, and so do the most used of
// the colours drawn again; only the pixels of the others take the nearest kept colour. colors becomes the
// colours the changes then show. False, nothing changed, where the source's own changes pass a table.
bool ReduceDrawnAgain(std::vector<uint32_t>& picture, const std::vector<uint32_t>& shown,
                      const std::vector<uint32_t>& source, const std::vector<uint32_t>& older,
                      std::vector<uint32_t>& colors) {
    // One entry stays for the transparent pixels.
    constexpr size_t Room = 255;
    std::vector<uint32_t> own;
    std::vector<uint32_t> again;
    for (size_t i = 0; i < picture.size(); ++i) {
        if (picture[i] == shown[i]) continue;
        if (source[i] != older[i])
            own.push_back(picture[i]);
        else
            again.push_back(picture[i]);
    }
    std::sort(own.begin(), own.end());
    own.erase(std::unique(own.begin(), own.end()), own.end());
    if (own.size() > Room) return false;
    // The colours drawn again that the source's changes do not show, by use, most used first.
    std::sort(again.begin(), again.end());
    std::vector<std::pair<int64_t, uint32_t>> uses;
    for (const uint32_t c : again) {
        if (std::binary_search(own.begin(), own.end(), c)) continue;
        if (uses.empty() || uses.back().second != c) uses.emplace_back(0, c);
        --uses.back().first;
    }
    std::stable_sort(uses.begin(), uses.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<uint32_t> kept = own;
    for (size_t k = 0; k < uses.size() && kept.size() < Room; ++k)
        kept.push_back(uses[k].second);
    std::sort(kept.begin(), kept.end());
    // Each colour left out becomes the kept one nearest to it.
    std::vector<std::pair<uint32_t, uint32_t>> nearest;
    for (size_t k = Room - own.size(); k < uses.size(); ++k) {
        const uint32_t c = uses[k].second;
        uint32_t best = kept.front();
        int64_t bestDistance = INT64_MAX;
        for (uint32_t q : kept) {
            const int64_t dr = int64_t((c >> 16) & 0xFF) - int64_t((q >> 16) & 0xFF);
            const int64_t dg = int64_t((c >> 8) & 0xFF) - int64_t((q >> 8) & 0xFF);
            const int64_t db = int64_t(c & 0xFF) - int64_t(q & 0xFF);
            if (const int64_t d = dr * dr + dg * dg + db * db; d < bestDistance) {
                bestDistance = d;
                best = q;
            }
        }
        nearest.emplace_back(c, best);
    }
    std::sort(nearest.begin(), nearest.end());
    for (size_t i = 0; i < picture.size(); ++i) {
        if (picture[i] == shown[i]) continue;
        const auto at = std::lower_bound(nearest.begin(), nearest.end(), std::pair{picture[i], uint32_t(0)});
        if (at != nearest.end() && at->first == picture[i]) picture[i] = at->second;
    }
    colors.clear();
    for (size_t i = 0; i < picture.size(); ++i)
        if (picture[i] != shown[i]) colors.push_back(picture[i]);
    std::sort(colors.begin(), colors.end());
    colors.erase(std::unique(colors.begin(), colors.end()), colors.end());
    return true;
}

// Makes frame (its control block made, its table empty) the pixels of picture that differ from shown within
// changed, with colors (sorted) as its table: the others transparent, but where the table is full, which
// leaves no entry to show through (they are drawn again). shown then shows what the frame draws. False
// where a transparent entry is needed and there is none.
bool DrawChanges(TGIFSubImage& sub, const std::vector<uint32_t>& picture, std::vector<uint32_t>& shown,
                 const std::vector<uint32_t>& colors, const TRect& changed, int32_t width) {
    sub.Left = uint16_t(changed.Left);
    sub.Top = uint16_t(changed.Top);
    sub.Width = uint16_t(changed.Width());
    sub.Height = uint16_t(changed.Height());
    for (uint32_t c : colors)
        sub.ColorMap.AppendColor(int32_t(((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16)));
    if (sub.ColorMap.Count == 0) sub.ColorMap.AppendColor(0);
    sub.Data.resize(size_t(sub.Width) * sub.Height);
    int32_t key = -1;
    const bool drawnAgain = colors.size() == 256;
    for (int32_t y = 0; y < sub.Height; ++y)
        for (int32_t x = 0; x < sub.Width; ++x) {
            const size_t i = size_t(changed.Top + y) * size_t(width) + size_t(changed.Left + x);
            uint8_t& out = sub.Data[size_t(y) * sub.Width + size_t(x)];
            if (picture[i] == shown[i] && !drawnAgain) {
                if (key < 0) key = TransparentEntry(sub);
                if (key < 0) return false;
                out = uint8_t(key);
            } else {
                out = uint8_t(std::lower_bound(colors.begin(), colors.end(), picture[i]) - colors.begin());
                shown[i] = picture[i];
            }
        }
    return true;
}

// The rectangle and the colours (sorted) of the pixels of picture that differ from shown.
TRect ChangesOf(const std::vector<uint32_t>& picture, const std::vector<uint32_t>& shown, int32_t width,
                std::vector<uint32_t>& colors) {
    TRect changed;
    colors.clear();
    for (size_t i = 0; i < picture.size(); ++i)
        if (picture[i] != shown[i]) {
            changed = Extend(changed, int32_t(i % size_t(width)), int32_t(i / size_t(width)));
            colors.push_back(picture[i]);
        }
    std::sort(colors.begin(), colors.end());
    colors.erase(std::unique(colors.begin(), colors.end()), colors.end());
    return changed;
}

// The screens the writer of changes keeps from frame to frame (Width pixels a row).
struct TChangeScreens {
    int32_t Width = 0;
    // What a player shows before the next frame is drawn.
    std::vector<uint32_t> Shown;
    // What the last frame was drawn over; what it showed, where its disposal restores that (else empty).
    std::vector<uint32_t> DrawnOver, ShowedBefore;
    // What the source showed at the frame before (a pixel the source does not change keeps what this file
    // shows there, so frames that repeat one picture repeat one reduced picture), and at the one before.
    std::vector<uint32_t> Previous, Older;
};

// Where the last frame's time is too short to share and what it would clear would take the next picture's
// changes past a table: the frame before it restores its own rectangle, grown over cleared, to the
// background instead; the last frame draws over what that leaves all it showed, and when done restores
// the screen to what it was drawn over (disposal 3). The next frame then draws only what changes from
// there. False, nothing changed, where the frames would not fit tables so either.
bool ClearTwoBack(TGIFImage& gif, TChangeScreens& s, const TRect& cleared,
                  const std::vector<uint32_t>& picture, bool reducible) {
    const int32_t n = gif.Images.Count();
    if (n < 2) return false;
    TGIFSubImage& last = *gif.Images.Items(n - 1);
    TGIFSubImage& earlier = *gif.Images.Items(n - 2);
    if (earlier.GraphicControlExtension == nullptr || earlier.DisposalMethod() == 3) return false;
    const TRect own = Bounds(earlier.Left, earlier.Top, earlier.Width, earlier.Height);
    const TRect grown = Rect(std::min(own.Left, cleared.Left), std::min(own.Top, cleared.Top),
                             std::max(own.Right, cleared.Right), std::max(own.Bottom, cleared.Bottom));
    if (!(grown == own) && earlier.TransparentIndex() < 0 && earlier.ColorMap.Count >= 256) return false;
    std::vector<uint32_t> restored = s.DrawnOver;
    for (int32_t y = grown.Top; y < grown.Bottom; ++y)
        std::fill_n(restored.data() + size_t(y) * size_t(s.Width) + grown.Left, grown.Width(), 0u);
    std::vector<uint32_t> colors;
    const TRect changed = ChangesOf(s.Shown, restored, s.Width, colors);
    if (colors.size() > 255 ||
        CountChanges(picture, restored, s.Previous, reducible, s.Width, TRect{}, &s.Shown).FillsATable)
        return false;
    if (!(grown == own)) GrowFrame(earlier, grown, uint8_t(TransparentEntry(earlier)));
    earlier.GraphicControlExtension->SetDisposalMethod(2);
    last.ColorMap.ResetTable();
    last.GraphicControlExtension->SetHasTransparency(false);
    last.GraphicControlExtension->SetDisposalMethod(3);
    std::vector<uint32_t> drawn = restored;
    if (!DrawChanges(last, s.Shown, drawn, colors, changed.IsEmpty() ? Rect(0, 0, 1, 1) : changed, s.Width))
        return false;
    s.ShowedBefore = std::move(s.Shown);
    s.Shown = std::move(restored);
    return true;
}

// Before the next frame: clears the pixels picture shows nothing at and the file shows (clear, their
// rectangle). The last frame restores what it was drawn over (disposal 3) where that leaves nothing shown
// there and the next frame then draws less, within a table; else it restores its rectangle, grown over
// them, to the background (disposal 2), and what it covered that picture shows is drawn again; where that
// would take the next frame past a table, a frame of its own clears only their rectangle, or, with no time
// to share, the frame before it clears them (ClearTwoBack). False where a frame to be cleared has a full
// table and no transparent entry.
bool ClearForNext(TGIFImage& gif, TChangeScreens& s, const std::vector<uint32_t>& picture, const TRect& clear,
                  bool reducible, bool interlaced, bool& recoloured) {
    const int32_t width = s.Width;
    TGIFSubImage* before = gif.Images.Items(gif.Images.Count() - 1);
    const TRect own = Bounds(before->Left, before->Top, before->Width, before->Height);
    // A frame before that draws nothing (it only holds a time) moves over the pixels instead.
    const int32_t ownKey = before->TransparentIndex();
    const bool blank = ownKey >= 0 && std::all_of(before->Data.begin(), before->Data.end(),
                                                  [ownKey](uint8_t p) { return p == ownKey; });
    TRect grown = blank ? clear
                        : Rect(std::min(own.Left, clear.Left), std::min(own.Top, clear.Top),
                               std::max(own.Right, clear.Right), std::max(own.Bottom, clear.Bottom));
    const TChangeCount cleared =
        blank ? TChangeCount{} : CountChanges(picture, s.Shown, s.Previous, reducible, width, grown);
    if (!blank && Restorable(picture, s.DrawnOver)) {
        const TChangeCount restoring =
            CountChanges(picture, s.DrawnOver, s.Previous, reducible, width, TRect{}, &s.Shown);
        if (!restoring.FillsATable && (cleared.FillsATable || restoring.Pixels < cleared.Pixels)) {
            before->GraphicControlExtension->SetDisposalMethod(3);
            s.ShowedBefore = std::move(s.Shown);
            s.Shown = s.DrawnOver;
            return true;
        }
    }
    // A frame of its own where before's time can be shared: when before must grow and its table is full,
    // so that none of its colours goes, and when what before would clear beyond the pixels would take the
    // next frame past a table.
    const bool full = before->TransparentIndex() < 0 && before->ColorMap.Count >= 256;
    const bool fills = !blank && !(grown == clear) && cleared.FillsATable;
    bool apart = false;
    if (!blank && ((full && !(grown == own)) || fills))
        if (TGIFSubImage* clearing = AddClearingFrame(gif, *before, clear, interlaced)) {
            before = clearing;
            grown = clear;
            apart = true;
        }
    if (!apart && fills && ClearTwoBack(gif, s, clear, picture, reducible)) return true;
    int32_t key = apart ? before->TransparentIndex() : TransparentEntry(*before);
    // Not grown, its disposal alone clears what it must (browsers clear to transparent): it needs no
    // transparent entry. Grown, with a full table and no time to share, it gives up the one colour it can
    // best spare.
    if (key < 0 && !(grown == own)) {
        key = FreeEntryByMerging(*before, s.Shown, width);
        if (key < 0) return false;
        recoloured = true;
    }
    if (blank) {
        before->Left = uint16_t(grown.Left);
        before->Top = uint16_t(grown.Top);
        before->Width = uint16_t(grown.Width());
        before->Height = uint16_t(grown.Height());
        before->Data.assign(size_t(grown.Width()) * size_t(grown.Height()), uint8_t(key));
    } else if (!(grown == Bounds(before->Left, before->Top, before->Width, before->Height))) {
        GrowFrame(*before, grown, uint8_t(key));
    }
    before->GraphicControlExtension->SetDisposalMethod(2);
    for (int32_t y = grown.Top; y < grown.Bottom; ++y)
        std::fill_n(s.Shown.data() + size_t(y) * size_t(width) + grown.Left, grown.Width(), 0u);
    return true;
}

// The changed pixels of picture reduced to 255 colours (one entry stays for the transparent pixels); colors
// becomes the colours they then show. The colours are counted straight from the screens: no picture is
// made of the changed pixels alone, whose number can be any.
void ReduceChanges(std::vector<uint32_t>& picture, const std::vector<uint32_t>& shown,
                   std::vector<uint32_t>& colors) {
    TMedianCut cut;
    for (size_t i = 0; i < picture.size(); ++i)
        if (picture[i] != shown[i]) cut.AddColor(picture[i] & 0xFFFFFF);
    cut.Build(8, false, false, 255);
    colors.clear();
    for (size_t i = 0; i < picture.size(); ++i)
        if (picture[i] != shown[i]) {
            const TRGBQuad& q = cut.Palette[cut.IndexOf(picture[i] & 0xFFFFFF)];
            picture[i] = 0xFF000000u | uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
            if (picture[i] != shown[i]) colors.push_back(picture[i]);
        }
    std::sort(colors.begin(), colors.end());
    colors.erase(std::unique(colors.begin(), colors.end()), colors.end());
}

} // namespace

namespace {

// The file SaveChangesToGif writes, built in gif; recoloured tells whether some frame's changes were reduced.
// False where a frame to be cleared has a full table and no transparent entry.
bool BuildChangesGif(TGIFImage& gif, int32_t width, int32_t height, int32_t count,
                     const TGifPictureSource& pictures, bool interlaced, bool loop, uint16_t loopCount,
                     const std::string& comment, int32_t backgroundColor, bool& recoloured) {
    recoloured = false;
    if (count <= 0 || width <= 0 || height <= 0) return false;
    gif.UseBackgroundColor(backgroundColor);
    gif.Header.Width = uint16_t(width);
    gif.Header.Height = uint16_t(height);
    const size_t pixels = size_t(width) * size_t(height);
    TChangeScreens screens;
    screens.Width = width;
    for (std::vector<uint32_t>* screen :
         {&screens.Shown, &screens.DrawnOver, &screens.Previous, &screens.Older})
        screen->assign(pixels, 0);
    std::vector<uint32_t>& shown = screens.Shown;
    std::vector<uint32_t>& previous = screens.Previous;
    std::vector<uint32_t>& older = screens.Older;
    // What the plain file shows before the next frame is drawn.
    std::vector<uint32_t> plain(pixels, 0), picture;
    const bool animated = count > 1;
    for (int32_t f = 0; f < count; ++f) {
        int32_t delayMs = 0, disposal = 0;
        picture.assign(pixels, 0);
        pictures(f, picture, delayMs, disposal);
        const uint16_t delay = uint16_t(std::clamp(delayMs / 10, 0, 65535));
        // The plain file draws the picture over what it shows, then disposes of it over the whole screen.
        for (size_t i = 0; i < pixels; ++i)
            if (picture[i] == 0) picture[i] = plain[i];
        if (disposal == 2)
            std::fill(plain.begin(), plain.end(), 0u);
        else if (disposal != 3)
            plain = picture;
        // A picture of more colours than a table holds may be shown reduced: where the source does not
        // change it, what this file shows stays, so that a still scene does not shimmer. A picture that
        // fits a table is shown exactly.
        const bool reducible = MoreColorsThanATable(picture);
        // Shown pixels this picture clears, cleared before its frame.
        TRect clear;
        for (size_t i = 0; i < pixels; ++i)
            if (picture[i] == 0 && shown[i] != 0)
                clear = Extend(clear, int32_t(i % size_t(width)), int32_t(i / size_t(width)));
        if (!clear.IsEmpty() &&
            !ClearForNext(gif, screens, picture, clear, reducible, interlaced, recoloured))
            return false;
        // The source's picture before this one stays in older, for telling its own changes apart.
        std::swap(previous, older);
        for (size_t i = 0; i < pixels; ++i) {
            const uint32_t source = picture[i];
            picture[i] =
                KeptValue(source, older[i], screens.ShowedBefore.empty() ? shown[i] : screens.ShowedBefore[i],
                          reducible);
            previous[i] = source;
        }
        screens.ShowedBefore.clear();
        std::vector<uint32_t> colors;
        TRect changed = ChangesOf(picture, shown, width, colors);
        if (colors.size() > 256 ||
            (colors.size() == 256 && MustShowThrough(picture, shown, colors, width, changed))) {
            // More colours change than a table holds: this frame's changes alone are reduced to one; where
            // only pixels drawn again pass it, as few of those as can be.
            if (!ReduceDrawnAgain(picture, shown, previous, older, colors))
                ReduceChanges(picture, shown, colors);
            recoloured = true;
        }
        if (changed.IsEmpty()) {
            // Nothing changes: the picture before stays the longer when the time fits its delay, unless
            // this picture is what the frame before leaves once cleared.
            if (f > 0 && clear.IsEmpty()) {
                TGIFGraphicControlExtension& before =
                    *gif.Images.Items(gif.Images.Count() - 1)->GraphicControlExtension;
                if (GifDelaysFold(before.GetDelayTime(), delay)) {
                    before.SetDelayTime(uint16_t(before.GetDelayTime() + delay));
                    continue;
                }
            }
            changed = Rect(0, 0, 1, 1);
        }
        auto frame = std::make_unique<TGIFSubImage>(&gif);
        TGIFSubImage& sub = *frame;
        if (f == 0 && loop && count > 1) {
            auto ext = std::make_unique<TGIFAppExtNSLoop>(&sub);
            ext->LoopCount = loopCount;
            sub.Extensions.AddItem(std::move(ext));
        }
        if (f == 0 && !comment.empty()) {
            auto ext = std::make_unique<TGIFCommentExtension>(&sub);
            ext->Lines = SplitLines(comment);
            sub.Extensions.AddItem(std::move(ext));
        }
        // A file of one frame has no time and no disposal: its control block stays only for transparency.
        auto control = std::make_unique<TGIFGraphicControlExtension>(&sub);
        sub.GraphicControlExtension = control.get();
        if (animated) {
            control->SetDelayTime(delay);
            control->SetDisposalMethod(1);
        }
        TGIFGraphicControlExtension* own = control.get();
        sub.Extensions.AddItem(std::move(control));
        screens.DrawnOver = shown;
        if (!DrawChanges(sub, picture, shown, colors, changed, width)) return false;
        if (!animated && !own->HasTransparency()) {
            sub.GraphicControlExtension = nullptr;
            sub.Extensions.Delete(sub.Extensions.IndexOf(own));
        }
        sub.SetInterlacedFlag(interlaced);
        gif.AddFrame(std::move(frame));
    }
    return true;
}

} // namespace

bool SaveChangesToGif(int32_t width, int32_t height, int32_t count, const TGifPictureSource& pictures,
                      const std::string& fileName, bool interlaced, bool loop, uint16_t loopCount,
                      const std::string& comment, int32_t backgroundColor) {
    TGIFImage gif;
    bool recoloured = false;
    if (!BuildChangesGif(gif, width, height, count, pictures, interlaced, loop, loopCount, comment,
                         backgroundColor, recoloured))
        return false;
    TMemoryStream out;
    gif.SaveToStream(out);
    WriteStreamToFile(out, fileName);
    return true;
}

bool GifChangesKeepEveryColor(int32_t width, int32_t height, int32_t count,
                              const TGifPictureSource& pictures) {
    TGIFImage gif;
    bool recoloured = false;
    return BuildChangesGif(gif, width, height, count, pictures, false, false, 0, {}, 0, recoloured) &&
           !recoloured;
}

void ReadGif(TFrameList& doc, TGIFComposer& composer, TSaveOption& options, int32_t depth,
             const TGifReadProgress& progress) {
    TGIFImage& gif = composer.Image();
    options.GifLoop = false;
    options.GifLoopCount = 0;
    options.GifComment.clear();
    if (gif.Images.Count() > 0) options.GifInterlaced = gif.Images.Items(0)->IsInterlaced();
    // Later extensions of a kind overwrite earlier ones, across all frames.
    for (int32_t i = 0; i < gif.Images.Count(); ++i) {
        const TGIFExtensionList& extensions = gif.Images.Items(i)->Extensions;
        for (int32_t e = 0; e < extensions.Count(); ++e) {
            TGIFExtension* ext = extensions.Items(e);
            if (auto* nsLoop = dynamic_cast<TGIFAppExtNSLoop*>(ext)) {
                options.GifLoop = true;
                options.GifLoopCount = nsLoop->LoopCount;
            } else if (auto* text = dynamic_cast<TGIFCommentExtension*>(ext)) {
                options.GifComment.clear();
                for (const std::string& line : text->Lines)
                    options.GifComment += line + "\r\n";
            }
        }
    }
    const int32_t count = composer.Count();
    bool shared = true;
    std::shared_ptr<TGifFrameCodings> codings;
    composer.ComposeAll(depth, [&](TGIFComposedFrame& composed) {
        const int32_t i = composed.Index;
        if (i == 0) {
            // The first frame, or composing started again deeper.
            doc.Clear();
            doc.SyncPal = false;
            doc.SetBGColor(composer.BackgroundColor());
            shared = true;
        }
        // The composed surface becomes the frame's only layer: nothing is made or filled before it.
        TFrame* frame = doc.AddBareFrame();
        frame->Name = "Frame" + std::to_string(i + 1);
        frame->Delay = composed.Delay;
        // A frame without graphic control extension keeps a new frame's disposal.
        if (composed.Disposal >= 0) frame->Disposal = composed.Disposal;
        frame->TransColor = composed.TransparentPixel;
        frame->Layers->AssignSurface(std::move(composed.Surface));
        // The frame as the file gave it, whole on the screen: the plain save writes it so where that plays
        // the same.
        const TGIFSubImage& read = *gif.Images.Items(i);
        if (i == 0) {
            codings = std::make_shared<TGifFrameCodings>();
            codings->Frames.reserve(size_t(count));
        }
        if (auto coded = read.CodedPixels(); coded && codings->Frames.size() < size_t(count)) {
            codings->Frames.emplace_back(read, *coded);
            frame->Coding = std::shared_ptr<const TFrameCoding>(codings, &codings->Frames.back());
        }
        if (shared && i > 0) {
            const int32_t bpp = doc.GetBpp();
            if (bpp <= 8) {
                const TColorTable& p0 = doc.GetFrameRaw(0)->Layers->Composite->Surface->ColorTable;
                const TColorTable& pi = frame->Layers->Composite->Surface->ColorTable;
                for (int32_t k = 0; k < std::min(1 << bpp, 256); ++k)
                    if (p0[size_t(k)].rgbRed != pi[size_t(k)].rgbRed ||
                        p0[size_t(k)].rgbGreen != pi[size_t(k)].rgbGreen ||
                        p0[size_t(k)].rgbBlue != pi[size_t(k)].rgbBlue) {
                        shared = false;
                        break;
                    }
            }
        }
        if (progress) progress(doc, i, count);
    });
    doc.SetSyncPal(shared);
}

bool LoadFromGif(TFrameList& doc, const std::string& fileName, TSaveOption& options,
                 const TGifReadProgress& progress, std::string* failure) {
    doc.Clear();
    TGIFComposer composer;
    bool whole = true, parsed = false;
    std::string reason;
    try {
        composer.LoadFromFile(fileName);
        parsed = true;
        whole = composer.Whole();
        reason = composer.Failure();
        ReadGif(doc, composer, options, 0, progress);
        // Colours the tables lack show once the frames are composed.
        if (composer.PaletteShort()) whole = false;
    } catch (const std::bad_alloc&) {
        if (doc.Count() == 0) throw;
        whole = false;
    } catch (const std::exception& e) {
        whole = false;
        reason = e.what();
    }
    if (failure != nullptr) *failure = reason;
    // A damaged file must not look whole: saving it again would lose its remaining frames silently. The
    // frame count of a cut file is unknown, so the loss is told from the last frame read; frames whose
    // data ends before their last pixel are named.
    if (!whole && doc.Count() > 0)
        doc.ReadLoss = parsed ? composer.Loss(doc.Count()) : FramesLostAfterText(doc.Count());
    if (!whole && reason.empty() && composer.PaletteShort()) reason = doc.ReadLoss;
    return whole;
}

namespace {

bool WriteGifFrame(TFrame& frame, const std::string& fileName, TFrameSaveParams& params) {
    TFastLayerList& stack = *frame.Layers;
    if (stack.Changed) stack.Refresh();
    TDIBSurface& composite = *stack.Composite->Surface;
    TGIFImage gif;
    AssignToGIF(composite, gif, frame.TransColor);
    if (gif.Images.Count() == 0) return false;
    TGIFSubImage& sub = *gif.Images.Items(0);
    sub.SetInterlacedFlag(params.GifInterlaced);
    gif.Header.ColorMap.Assign(sub.ColorMap);
    const std::string& text = params.GifComment;
    if (text.find_first_not_of(' ') != std::string::npos) {
        auto ext = std::make_unique<TGIFCommentExtension>(&sub);
        ext->Lines = SplitLines(text);
        sub.Extensions.Insert(0, std::move(ext));
    }
    TMemoryStream out;
    gif.SaveToStream(out);
    WriteStreamToFile(out, fileName);
    params.ImageIndex = 0;
    return true;
}

bool ReadGifPalette(const std::string& fileName, int32_t& count, TColorTable& colors) {
    TGIFImage gif;
    gif.LoadFromFile(fileName);
    TGIFColorMap* map = &gif.GetGlobalColorMap();
    if (map->Count == 0 && gif.Images.Count() > 0) map = &gif.Images.Items(0)->ColorMap;
    if (map->Count == 0) return false;
    count = map->Count;
    colors = map->ToColorTable();
    return true;
}

} // namespace

void RegisterGifDocument() {
    RegisterDocumentReader(".gif", [](TFrameList& doc, const std::string& fileName, TSaveOption& options,
                                      const TFrameLoadedEvent& onFrame, bool) {
        std::string failure;
        LoadFromGif(doc, fileName, options, onFrame, &failure);
        // Nothing read: the reason goes to the caller, which shows it (the window, the script log).
        if (doc.Count() == 0 && !failure.empty()) throw EInvalidGraphic(failure);
    });
    RegisterFrameWriter("gif",
                        [](TFrame& frame, const std::string& fileName, const std::string&,
                           TFrameSaveParams& params) { return WriteGifFrame(frame, fileName, params); });
    RegisterPaletteReader("gif", ReadGifPalette);
}

void UnregisterGifDocument() {
    RegisterDocumentReader(".gif", {});
    RegisterFrameWriter("gif", {});
    RegisterPaletteReader("gif", {});
}

} // namespace vell
