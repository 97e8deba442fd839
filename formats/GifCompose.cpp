#include "formats/GifCompose.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "document/FrameList.h"
#include "formats/GifHeld.h"
#include "formats/GifImage.h"
#include "platform/StrFormat.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/LargeMemory.h"
#include "services/Lang.h"

namespace vell {

namespace {

constexpr uint32_t Opaque = 0xFF000000u;

// A picture value ($FFRRGGBB) of a colour value ($00BBGGRR).
uint32_t PictureValue(int32_t color) {
    return Opaque | SwapRedBlue(uint32_t(color));
}

TRGBQuad QuadOf(uint32_t value) {
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), 0};
}

// The frame's colours do not fit at depth: the next depth to try.
[[noreturn]] void NeedMoreColors(int32_t depth) {
    throw GIFNeedMoreColorException("not enough color table", depth == 1 ? 4 : depth == 4 ? 8 : 24);
}

std::shared_ptr<uint8_t[]> ReadGifFileMemory(const std::string& fileName, int64_t& size) {
    TFileStream file(fileName, fmOpenRead);
    size = file.GetSize();
    std::shared_ptr<uint8_t[]> memory = LargeBufferMemory(size);
    if (size > 0) file.ReadBuffer(memory.get(), size);
    return memory;
}

// Index bytes into a row of 1, 4 or 8 bits per pixel, leftmost pixel in the high bits.
void PackRow(uint8_t* dest, const uint8_t* indexes, int32_t width, int32_t depth) {
    if (depth == 8) {
        std::memcpy(dest, indexes, size_t(width));
        return;
    }
    const int32_t perByte = 8 / depth;
    for (int32_t x = 0, b = 0; x < width; x += perByte, ++b) {
        uint32_t packed = 0;
        for (int32_t k = 0; k < perByte; ++k)
            packed = (packed << depth) | (x + k < width ? indexes[x + k] : 0u);
        dest[b] = uint8_t(packed);
    }
}

} // namespace

// Picture values to palette indexes for one paletted frame: the colours of the indexes the frame shows
// itself map to those indexes; any other colour takes the next unused entry, once.
struct TGIFComposer::TRowMapper {
    static constexpr uint32_t Slots = 1024; // at most 512 colours go in: the frame's and the new ones
    uint32_t Keys[Slots] = {};
    uint8_t Values[Slots] = {};
    uint32_t LastKey = 0;
    uint8_t LastValue = 0;
    TColorTable* Palette;
    const bool* Taken; // the frame's own indexes and the transparent one
    int32_t Depth;
    int32_t Capacity;
    int32_t NextFree = 0;

    TRowMapper(TColorTable* palette, const bool* taken, int32_t depth)
        : Palette(palette), Taken(taken), Depth(depth), Capacity(1 << depth) {}

    static uint32_t Hash(uint32_t key) { return (key * 2654435761u) >> 22; }
    // False when the key was there already.
    bool Insert(uint32_t key, uint8_t value) {
        uint32_t h = Hash(key);
        while (Keys[h] != 0) {
            if (Keys[h] == key) return false;
            h = (h + 1) & (Slots - 1);
        }
        Keys[h] = key;
        Values[h] = value;
        return true;
    }
    uint8_t Map(uint32_t key) {
        if (key == LastKey) return LastValue;
        uint32_t h = Hash(key);
        while (Keys[h] != 0 && Keys[h] != key)
            h = (h + 1) & (Slots - 1);
        if (Keys[h] == 0) {
            while (NextFree < Capacity && Taken[NextFree])
                ++NextFree;
            if (NextFree >= Capacity) NeedMoreColors(Depth);
            (*Palette)[size_t(NextFree)] = QuadOf(key);
            Keys[h] = key;
            Values[h] = uint8_t(NextFree++);
        }
        LastKey = key;
        LastValue = Values[h];
        return LastValue;
    }
};

TGIFComposer::TGIFComposer() = default;
TGIFComposer::~TGIFComposer() = default;

void TGIFComposer::Reset() {
    FImage.reset();
    FWhole = true;
    FCut = false;
    FPaletteShort = false;
    FDamagedFrames.clear();
    FNotes.clear();
    FFailure.clear();
    FWidth = 0;
    FHeight = 0;
    FFileBytes = -1;
    FHeldDepth = 0;
    FPicture.clear();
    FPicture.shrink_to_fit();
    Rewind();
}

void TGIFComposer::LoadFromFile(const std::string& fileName, int32_t maxFrames) {
    // Parsed from memory (the reader peeks and reads byte by byte) that the frames' LZW data then stays in.
    int64_t size = 0;
    std::shared_ptr<uint8_t[]> memory = ReadGifFileMemory(fileName, size);
    Load([&](TGIFImage& image) { image.LoadFromMemory(std::move(memory), size); }, size, maxFrames);
}

void TGIFComposer::LoadFromStream(TStream& stream, int32_t maxFrames) {
    Load([&](TGIFImage& image) { image.LoadFromStream(stream); }, stream.GetSize(), maxFrames);
}

void TGIFComposer::Load(const std::function<void(TGIFImage& image)>& read, int64_t fileBytes, int32_t maxFrames) {
    Reset();
    auto image = std::make_unique<TGIFImage>();
    image->MaxFrames = maxFrames;
    // One frame's indexes at a time: Next decodes each again into FIndexes.
    image->DeferPixels = true;
    bool whole = true;
    std::string failure;
    const std::string cut = gifmsg::Text(gifmsg::PrematureEnd);
    const std::string unknownBlock = gifmsg::Text(gifmsg::UnknownBlockType);
    const std::string pixelsMissing = gifmsg::Text(gifmsg::PixelsMissing);
    const std::string runsOn = gifmsg::Text(gifmsg::DataRunsOn);
    std::vector<int32_t> damaged;
    // Damage the reader steps past with nothing lost: each is told with the frames it was met in.
    std::vector<std::pair<int32_t, std::vector<int32_t>>> notes;
    const gifmsg::TGIFMessage noteKinds[] = {gifmsg::ControlDataSkipped, gifmsg::StrayBytes,
                                             gifmsg::SuperfluousPixels, gifmsg::InvalidExtensionIntroducer};
    std::string noteTexts[std::size(noteKinds)];
    for (size_t k = 0; k < std::size(noteKinds); ++k)
        noteTexts[k] = gifmsg::Text(noteKinds[k]);
    // A file that ends early, or a block no reader knows, is only a warning to the codec; the file is not
    // whole all the same. A frame whose data ends before its last pixel is damaged where it stands.
    image->OnWarning = [&](TGIFImage& sender, int32_t, const std::string& message) {
        const int32_t frame = sender.Images.Count() + 1;
        for (size_t k = 0; k < std::size(noteKinds); ++k)
            if (message == noteTexts[k]) {
                auto it = std::find_if(notes.begin(), notes.end(),
                                       [&](const auto& note) { return note.first == noteKinds[k]; });
                if (it == notes.end()) it = notes.insert(notes.end(), {noteKinds[k], {}});
                if (it->second.empty() || it->second.back() != frame) it->second.push_back(frame);
                return;
            }
        if (message == pixelsMissing) {
            damaged.push_back(frame);
        } else if (message == cut || message == unknownBlock || message == runsOn) {
            whole = false;
            if (failure.empty()) failure = message;
        }
    };
    // Refused before the frame's pixels are decoded or stored; only its part on the screen is kept.
    bool refused = false;
    // Images met (a frame of extensions alone has none).
    int32_t images = 0;
    // The sides the screen gives as 0 are taken from the frames: as far as any frame reaches.
    bool growWidth = false, growHeight = false;
    image->OnFrameDescriptor = [&](TGIFSubImage& frame) {
        TGIFHeader& header = frame.Image->Header;
        if (images++ == 0) {
            growWidth = header.Width == 0;
            growHeight = header.Height == 0;
        }
        if (growWidth)
            header.Width = uint16_t(std::clamp(int32_t(frame.Left) + frame.Width, int32_t(header.Width), 65535));
        if (growHeight)
            header.Height = uint16_t(std::clamp(int32_t(frame.Top) + frame.Height, int32_t(header.Height), 65535));
        const int64_t screen = int64_t(header.Width) * header.Height;
        refused = true;
        if (screen == 0) RaiseGIF(gifmsg::EmptyScreen);
        // The frames so far at the least depth: more than can be held at all stops the read here. What
        // the file answers for is known once every frame is read.
        const int64_t frames = frame.Image->Images.Count() + 1;
        if (GifHeldBytes(header.Width, header.Height, frames, 1) > TGIFImage::MaxPixelMemory.load())
            RaiseGIF(gifmsg::AnimationTooLarge);
        refused = false;
        frame.SetDecodeClip(TRect{0, 0, header.Width, header.Height});
    };
    try {
        read(*image);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        // The frames before the damage stay; a file that gives none, or one over the limits, is refused.
        if (refused || image->Images.Count() == 0) throw;
        whole = false;
        failure = e.what();
    }
    image->OnWarning = {};
    image->OnFrameDescriptor = {};
    const int64_t screen = int64_t(image->Header.Width) * image->Header.Height;
    if (screen == 0) RaiseGIF(gifmsg::EmptyScreen);
    // Blocks without any image (a control block and the trailer, or the trailer before every image) show
    // nothing: there is no picture to open.
    if (images == 0) {
        if (failure.empty()) RaiseGIF(gifmsg::ImageEmpty);
        throw GIFException(failure);
    }
    // What the document will hold, every frame counted (an extension after the last image makes one
    // more) at the depth composing takes, all at once: the setting the refusal advises opens the file.
    // Every entry of every table counted first; a file refused so is counted again by the entries its
    // frames show, which takes reading their pixels.
    int32_t heldDepth = GifHeldDepth(*image, false);
    try {
        CheckHeld(*image, heldDepth, fileBytes);
    } catch (const std::exception&) {
        heldDepth = GifHeldDepth(*image, true);
        CheckHeld(*image, heldDepth, fileBytes);
    }
    FFileBytes = fileBytes;
    FHeldDepth = heldDepth;
    FImage = std::move(image);
    FCut = !whole;
    FDamagedFrames = std::move(damaged);
    FNotes = std::move(notes);
    FWhole = whole && FDamagedFrames.empty() && FNotes.empty();
    FFailure = failure.empty() && !FDamagedFrames.empty() ? pixelsMissing : failure;
    if (FFailure.empty() && !FNotes.empty()) FFailure = gifmsg::Text(gifmsg::TGIFMessage(FNotes.front().first));
    FWidth = FImage->Header.Width;
    FHeight = FImage->Header.Height;
    Rewind();
}

int32_t TGIFComposer::Count() const {
    return FImage ? FImage->Images.Count() : 0;
}

int32_t TGIFComposer::BackgroundColor() const {
    if (!FImage) return 0;
    const TGIFColorMap& global = FImage->Header.ColorMap;
    const int32_t index = FImage->Header.BackgroundIndex;
    return index < global.Count ? GIFColorValue(global.Entries[size_t(index)]) : 0;
}

void TGIFComposer::Rewind() {
    FNext = 0;
    FPendingDisposal = 0;
    FPendingRect = {};
    FSaved.clear();
    FPreviousTransparent = -1;
    FFrame = TGIFComposedFrame{};
    // A single frame is composed straight from its pixels; animations keep the picture between frames,
    // made only when a frame needs it.
    FAnimated = Count() > 1;
    if (!FAnimated) {
        FPicture.clear();
        FPicture.shrink_to_fit();
    }
    FPictureState = TPictureState::Clear;
}

uint32_t* TGIFComposer::Picture() {
    const size_t size = size_t(FWidth) * size_t(FHeight);
    if (FPicture.size() != size) {
        FPicture.assign(size, 0u);
        if (FPictureState == TPictureState::Clear) FPictureState = TPictureState::Made;
    }
    if (FPictureState == TPictureState::Clear) {
        std::fill(FPicture.begin(), FPicture.end(), 0u);
    } else if (FPictureState == TPictureState::Frame) {
        const uint8_t* src = FCoverPixels;
        uint32_t* dest = FPicture.data();
        for (size_t i = 0, n = FPicture.size(); i < n; ++i)
            dest[i] = FCoverColors[src[i]];
    }
    FPictureState = TPictureState::Made;
    return FPicture.data();
}

const uint32_t* TGIFComposer::PictureRow(int32_t y, std::vector<uint32_t>& scratch, const TRect& rect,
                                         int32_t key) {
    if (FAnimated) return Picture() + size_t(y) * size_t(FWidth);
    // The only frame over a transparent screen.
    std::fill(scratch.begin(), scratch.end(), 0u);
    if (y >= rect.Top && y < rect.Bottom) {
        TGIFSubImage& frame = *FImage->Images.Items(FNext);
        const uint8_t* src = frame.Data.data() + size_t(y - frame.Top) * frame.Width + (rect.Left - frame.Left);
        for (int32_t x = rect.Left; x < rect.Right; ++x, ++src)
            if (*src != key) scratch[size_t(x)] = FColors[*src];
    }
    return scratch.data();
}

bool TGIFComposer::Next(int32_t depth) {
    if (FNext >= Count()) return false;
    TGIFSubImage& frame = *FImage->Images.Items(FNext);
    frame.IndexesInto(FIndexes);
    struct TLend {
        TGIFSubImage& Frame;
        std::vector<uint8_t>& Buffer;
        ~TLend() { Frame.ReturnIndexes(Buffer); }
    } lend{frame, FIndexes};
    const bool keepPicture = FAnimated;
    const size_t w = size_t(FWidth);

    const TRect screen{0, 0, FWidth, FHeight};
    // What the previous frame's disposal leaves.
    if (keepPicture && FPendingDisposal == 2) {
        if (FPendingRect == screen) {
            FPictureState = TPictureState::Clear;
        } else {
            uint32_t* picture = Picture();
            for (int32_t y = FPendingRect.Top; y < FPendingRect.Bottom; ++y)
                std::fill_n(picture + size_t(y) * w + size_t(FPendingRect.Left), FPendingRect.Width(), 0u);
        }
    } else if (keepPicture && FPendingDisposal == 3) {
        uint32_t* picture = Picture();
        const size_t rw = size_t(FPendingRect.Width());
        for (int32_t y = FPendingRect.Top; y < FPendingRect.Bottom; ++y)
            std::memcpy(picture + size_t(y) * w + size_t(FPendingRect.Left),
                        FSaved.data() + size_t(y - FPendingRect.Top) * rw, rw * 4);
    }

    // The frame's rectangle on the screen (frames were cut to it on reading).
    TRect rect{};
    if (!frame.Empty()) {
        frame.FitData();
        rect = TRect{frame.Left, frame.Top, std::min<int32_t>(frame.Left + frame.Width, FWidth),
                     std::min<int32_t>(frame.Top + frame.Height, FHeight)};
        if (rect.Right <= rect.Left || rect.Bottom <= rect.Top) rect = {};
    }
    TGIFGraphicControlExtension* control = frame.GraphicControlExtension;
    const int32_t disposal = control != nullptr ? control->GetDisposalMethod() : -1;
    if (keepPicture && disposal == 3) {
        const uint32_t* picture = Picture();
        const size_t rw = size_t(rect.Width());
        FSaved.resize(rw * size_t(rect.Height()));
        for (int32_t y = rect.Top; y < rect.Bottom; ++y)
            std::memcpy(FSaved.data() + size_t(y - rect.Top) * rw, picture + size_t(y) * w + rect.Left, rw * 4);
    }

    TGIFColorMap& map = frame.ActiveColorMap();
    for (int32_t i = 0; i < 256; ++i)
        FColors[i] = i < map.Count ? PictureValue(GIFColorValue(map.Entries[size_t(i)])) : Opaque;
    const int32_t key = frame.TransparentIndex();
    // Shown pixels whose index lies past the table are shown black: the file lost colours (a table cut
    // short). The transparent index shows nothing and may lie anywhere. A frame with no table at all, which
    // the format allows (the decoder picks the colours), is shown black without a word, as other readers
    // take it.
    if (map.Count > 0 && map.Count < 256 && !FPaletteShort) {
        const uint8_t limit = uint8_t(map.Count);
        const uint8_t skip = key >= 0 ? uint8_t(key) : uint8_t(0);
        const bool keyed = key >= limit;
        for (int32_t y = rect.Top; y < rect.Bottom && !FPaletteShort; ++y) {
            const uint8_t* src = frame.Data.data() + size_t(y - frame.Top) * frame.Width + (rect.Left - frame.Left);
            bool past = false;
            for (int32_t x = 0, n = rect.Width(); x < n; ++x)
                past |= src[x] >= limit && !(keyed && src[x] == skip);
            FPaletteShort = past;
        }
    }
    // An opaque frame over the whole screen is the picture by itself: its colours are drawn only when
    // something asks for the picture (most often nothing does, the next frame covering it again).
    const bool covers = keepPicture && key < 0 && rect == screen && frame.Left == 0 && frame.Top == 0 &&
                        frame.Width == FWidth && frame.Height == FHeight && frame.HasDeferredPixels();
    if (covers)
        FPictureState = TPictureState::Frame;
    else if (keepPicture)
        Picture();
    if (keepPicture && !covers)
        for (int32_t y = rect.Top; y < rect.Bottom; ++y) {
            const uint8_t* src = frame.Data.data() + size_t(y - frame.Top) * frame.Width + (rect.Left - frame.Left);
            uint32_t* dest = FPicture.data() + size_t(y) * w + size_t(rect.Left);
            const int32_t n = rect.Width();
            if (key < 0) {
                for (int32_t x = 0; x < n; ++x)
                    dest[x] = FColors[src[x]];
            } else {
                for (int32_t x = 0; x < n; ++x)
                    if (src[x] != key) dest[x] = FColors[src[x]];
            }
        }

    FFrame = TGIFComposedFrame{};
    FFrame.Index = FNext;
    FFrame.Disposal = disposal;
    FFrame.Delay = control != nullptr ? int32_t(control->GetDelayTime()) * 10 : 0;
    if (depth == 0) depth = GifOwnDepth(frame);
    if (covers) {
        FCoverPixels = frame.Data.data();
        std::memcpy(FCoverColors, FColors, sizeof FColors);
    }
    if (depth > 8)
        RenderTrueColor(rect, key);
    else
        RenderPaletted(depth, rect, key);
    // The frame's indexes go on standing for the picture (the swap keeps their address); the buffer held
    // before serves the next frame.
    if (covers) FCoverIndexes.swap(frame.Data);
    FPreviousTransparent = FFrame.TransparentPixel;
    FPendingDisposal = disposal;
    FPendingRect = rect;
    ++FNext;
    return true;
}

bool TGIFComposer::TransparentPartsLeft(TGIFSubImage& frame, const TRect& rect, int32_t key) {
    const bool covers = rect == TRect{0, 0, FWidth, FHeight};
    // An opaque frame over the whole screen leaves none, whatever lay under it.
    if (covers && key < 0) return false;
    if (FAnimated) {
        const uint32_t* picture = Picture();
        return std::find(picture, picture + FPicture.size(), 0u) != picture + FPicture.size();
    }
    if (!covers) return true;
    return key >= 0 && std::find(frame.Data.begin(), frame.Data.end(), uint8_t(key)) != frame.Data.end();
}

void TGIFComposer::RenderPaletted(int32_t depth, const TRect& rect, int32_t key) {
    TGIFSubImage& frame = *FImage->Images.Items(FNext);
    const int32_t capacity = 1 << depth;
    // An opaque frame over the whole screen at 8 bits: every pixel is its own index, and no colour of the
    // picture needs a place of its own.
    const bool plain = capacity == 256 && key < 0 && rect == TRect{0, 0, FWidth, FHeight};
    // The indexes the frame shows itself keep their place.
    bool taken[256] = {};
    for (int32_t y = plain ? rect.Bottom : rect.Top; y < rect.Bottom; ++y) {
        const uint8_t* src = frame.Data.data() + size_t(y - frame.Top) * frame.Width + (rect.Left - frame.Left);
        for (int32_t x = 0; x < rect.Width(); ++x)
            taken[src[x]] = true;
    }
    if (key >= 0) taken[key] = false;
    for (int32_t i = capacity; i < 256; ++i)
        taken[i] = false;

    TColorTable palette{};
    for (int32_t i = 0; i < capacity; ++i)
        palette[size_t(i)] = QuadOf(FColors[i]);
    TRowMapper mapper(&palette, taken, depth);
    for (int32_t i = 0; i < capacity; ++i)
        if (taken[i]) mapper.Insert(FColors[i], uint8_t(i));

    // The transparent pixel: the frame's own index, else, for a frame that leaves transparent parts (the
    // screen it does not cover, what a disposal cleared), the previous frame's, else the first unused
    // entry. Players show those parts transparent whether or not the frame has a transparent colour.
    const bool own = key >= 0;
    int32_t transparent = -1;
    if (own || TransparentPartsLeft(frame, rect, key)) {
        const int32_t wanted = own ? key : FPreviousTransparent;
        if (wanted >= 0 && wanted < capacity && !taken[wanted]) {
            transparent = wanted;
        } else {
            for (int32_t i = 0; i < capacity && transparent < 0; ++i)
                if (!taken[i]) transparent = i;
            if (transparent < 0) NeedMoreColors(depth);
            if (own) palette[size_t(transparent)] = QuadOf(FColors[key]);
        }
        taken[transparent] = true;
    }
    const uint32_t background = PictureValue(BackgroundColor());

    auto surface = std::make_unique<TDIBSurface>();
    surface->SetSwappable(SwappableSurfaces);
    surface->SetSize(FWidth, FHeight, depth);
    uint8_t* top = surface->GetTopPBits();
    const int64_t stride = surface->NextLine;
    std::vector<uint32_t> scratch(FAnimated ? 0 : size_t(FWidth));
    std::vector<uint8_t> indexes(static_cast<size_t>(FWidth));
    auto mapSpan = [&](const uint32_t* row, int32_t from, int32_t to) {
        for (int32_t x = from; x < to; ++x) {
            const uint32_t c = row[x];
            indexes[size_t(x)] = c != 0 ? mapper.Map(c) : transparent >= 0 ? uint8_t(transparent) : mapper.Map(background);
        }
    };
    for (int32_t y = 0; y < FHeight; ++y) {
        if (plain) {
            std::memcpy(top + y * stride, frame.Data.data() + size_t(y - frame.Top) * frame.Width, size_t(FWidth));
            continue;
        }
        const uint32_t* row = PictureRow(y, scratch, rect, key);
        if (y >= rect.Top && y < rect.Bottom) {
            mapSpan(row, 0, rect.Left);
            const uint8_t* src = frame.Data.data() + size_t(y - frame.Top) * frame.Width + (rect.Left - frame.Left);
            if (key < 0 && capacity == 256) {
                // Every pixel of the frame is its own index.
                std::memcpy(indexes.data() + rect.Left, src, size_t(rect.Width()));
                mapSpan(row, rect.Right, FWidth);
                PackRow(top + y * stride, indexes.data(), FWidth, depth);
                continue;
            }
            for (int32_t x = rect.Left; x < rect.Right; ++x, ++src) {
                const uint32_t v = *src;
                if (int32_t(v) != key && int32_t(v) < capacity)
                    indexes[size_t(x)] = uint8_t(v);
                else
                    mapSpan(row, x, x + 1);
            }
            mapSpan(row, rect.Right, FWidth);
        } else {
            mapSpan(row, 0, FWidth);
        }
        PackRow(top + y * stride, indexes.data(), FWidth, depth);
    }
    surface->ReleasePixelAccess();
    surface->ColorTable = palette;
    surface->UpdatePalette();
    FFrame.Surface = std::move(surface);
    if (transparent >= 0) {
        const TRGBQuad& q = palette[size_t(transparent)];
        FFrame.TransparentPixel = transparent;
        FFrame.TransparentColor = q.rgbRed | (q.rgbGreen << 8) | (q.rgbBlue << 16);
    }
}

void TGIFComposer::RenderTrueColor(const TRect& rect, int32_t key) {
    TGIFSubImage& frame = *FImage->Images.Items(FNext);
    std::vector<uint32_t> scratch(FAnimated ? 0 : size_t(FWidth));
    const bool own = key >= 0;
    uint32_t transparent = 0;
    bool keyed = own || TransparentPartsLeft(frame, rect, key);
    if (keyed) {
        // The transparent colour's value (without one, the previous frame's, else the background colour),
        // moved to one that no opaque pixel has.
        transparent = (own                         ? FColors[key]
                       : FPreviousTransparent >= 0 ? uint32_t(FPreviousTransparent)
                                                   : PictureValue(BackgroundColor())) &
                      0xFFFFFF;
        bool clash = false;
        for (int32_t y = 0; y < FHeight && !clash; ++y) {
            const uint32_t* row = PictureRow(y, scratch, rect, key);
            clash = std::find(row, row + FWidth, Opaque | transparent) != row + FWidth;
        }
        if (clash) {
            std::vector<uint32_t> shown;
            for (int32_t y = 0; y < FHeight; ++y) {
                const uint32_t* row = PictureRow(y, scratch, rect, key);
                for (int32_t x = 0; x < FWidth; ++x)
                    if (row[x] != 0) shown.push_back(row[x] & 0xFFFFFF);
            }
            std::sort(shown.begin(), shown.end());
            shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
            // The next value no pixel shows; a picture showing every colour has no room for one, and its
            // transparent parts take the background colour instead.
            if (shown.size() >= 0x1000000) keyed = false;
            while (keyed && std::binary_search(shown.begin(), shown.end(), transparent))
                transparent = (transparent + 1) & 0xFFFFFF;
        }
    }
    const uint32_t background = SwapRedBlue(uint32_t(BackgroundColor()));

    auto surface = std::make_unique<TDIBSurface>();
    surface->SetSwappable(SwappableSurfaces);
    surface->SetSize(FWidth, FHeight, 24);
    uint8_t* top = surface->GetTopPBits();
    const int64_t stride = surface->NextLine;
    for (int32_t y = 0; y < FHeight; ++y) {
        const uint32_t* row = PictureRow(y, scratch, rect, key);
        uint8_t* out = top + y * stride;
        for (int32_t x = 0; x < FWidth; ++x, out += 3) {
            const uint32_t c = row[x] != 0 ? row[x] : keyed ? transparent : background;
            out[0] = uint8_t(c);
            out[1] = uint8_t(c >> 8);
            out[2] = uint8_t(c >> 16);
        }
    }
    surface->ReleasePixelAccess();
    FFrame.Surface = std::move(surface);
    if (keyed) {
        FFrame.TransparentPixel = int32_t(transparent);
        FFrame.TransparentColor = int32_t(SwapRedBlue(transparent));
    }
}

int32_t TGIFComposer::ComposeAll(int32_t depth, const TGIFComposedHandler& onFrame) {
    // All frames of one document share one depth: the deepest any frame's table asks for.
    if (depth == 0) depth = GifDocumentDepth(*FImage);
    for (;;) {
        Rewind();
        try {
            while (Next(depth))
                if (onFrame) onFrame(FFrame);
            return depth;
        } catch (const GIFNeedMoreColorException& e) {
            // Each retry goes deeper; a request that does not would never end.
            if (e.RetryDepth <= depth) throw;
            depth = e.RetryDepth;
        }
        // Deeper than the load allowed for (pixels past a frame's table): what it then holds is checked
        // again.
        if (FFileBytes >= 0 && depth > FHeldDepth) CheckHeld(*FImage, depth, FFileBytes);
    }
}

void TGIFComposer::CheckHeld(TGIFImage& image, int32_t depth, int64_t fileBytes) {
    const int64_t frames = image.Images.Count();
    const int32_t width = image.Header.Width, height = image.Header.Height;
    bool restores = false;
    int64_t frameArea = 0;
    for (int32_t i = 0; i < image.Images.Count(); ++i) {
        const TGIFSubImage& frame = *image.Images.Items(i);
        const TGIFGraphicControlExtension* control = frame.GraphicControlExtension;
        restores |= control != nullptr && control->GetDisposalMethod() == 3;
        const int64_t w = std::clamp<int64_t>(width - int64_t(frame.Left), 0, frame.Width);
        const int64_t h = std::clamp<int64_t>(height - int64_t(frame.Top), 0, frame.Height);
        frameArea = std::max(frameArea, w * h);
    }
    // The file stays in memory while the frames are read from it.
    const int64_t held =
        GifHeldBytes(width, height, frames, depth, frameArea, restores) + std::max<int64_t>(fileBytes, 0);
    if (held > TGIFImage::MaxPixelMemory.load()) RaiseGIF(gifmsg::AnimationTooLarge);
    CheckDeclaredPixels(image.Header.Width, image.Header.Height, held, fileBytes, frames > 1 ? frames : 0,
                        TGIFImage::MaxPixelMemory.load());
}

std::string TGIFComposer::Loss(int32_t framesRead) const {
    std::string loss;
    if (!FDamagedFrames.empty()) {
        std::string list;
        for (int32_t frame : FDamagedFrames)
            list += (list.empty() ? "" : ", ") + std::to_string(frame);
        loss = Format(LangOr("Message", "FramePixelsMissing",
                             "the image data of frame %s ends before all its pixels are given")
                          .c_str(),
                      list.c_str());
    }
    for (const auto& [kind, frames] : FNotes) {
        std::string list;
        for (int32_t frame : frames)
            if (frame <= framesRead) list += (list.empty() ? "" : ", ") + std::to_string(frame);
        if (list.empty()) continue;
        const char* key = kind == gifmsg::ControlDataSkipped   ? "GifControlDataSkipped"
                          : kind == gifmsg::StrayBytes         ? "GifStrayBytes"
                          : kind == gifmsg::SuperfluousPixels ? "GifSuperfluousPixels"
                                                               : "GifBytesOutsideBlocks";
        const char* english =
            kind == gifmsg::ControlDataSkipped
                ? "the graphic control block of frame %s holds more than its fields (a damaged block); the rest "
                  "was skipped"
            : kind == gifmsg::StrayBytes ? "stray zero bytes stand between the blocks of frame %s; they were skipped"
            : kind == gifmsg::SuperfluousPixels
                ? "the image data of frame %s holds more pixels than the frame; they were left out"
                : "bytes that belong to no block stand before frame %s (the block before them is damaged, and "
                  "what it held may be lost); they were skipped";
        AddReadLoss(loss, Format(LangOr("Message", key, english).c_str(), list.c_str()));
    }
    if (FCut || framesRead < Count()) {
        if (!loss.empty()) loss += "; ";
        loss += FramesLostAfterText(framesRead);
    }
    if (FPaletteShort) AddReadLoss(loss, PaletteLacksText());
    return loss;
}

std::vector<TGIFComposedFrame> ComposeGifFile(const std::string& fileName, std::string* loss) {
    TGIFComposer composer;
    composer.LoadFromFile(fileName);
    if (loss == nullptr && !composer.Whole()) throw GIFException(composer.Failure());
    std::vector<TGIFComposedFrame> frames;
    composer.ComposeAll(0, [&frames](TGIFComposedFrame& frame) {
        if (frame.Index == 0) frames.clear();
        frames.push_back(std::move(frame));
    });
    // Colours the table lacks are found as the frames are composed.
    if (loss != nullptr)
        *loss = composer.Loss(composer.Count());
    else if (composer.PaletteShort())
        throw GIFException(composer.Loss(composer.Count()));
    return frames;
}

} // namespace vell
