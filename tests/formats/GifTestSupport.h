#pragma once
// Building GIF images and byte streams for the GIF tests.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "formats/GifImage.h"
#include "formats/GifLzw.h"
#include "platform/Stream.h"

namespace vell::test {

// Colours as the GIF tests write them (0xBBGGRR).
inline constexpr int32_t Red = 0x0000FF, Green = 0x00FF00, Blue = 0xFF0000;

// A frame of w x h at (l, t) with the given pixels and local colours ($00BBGGRR; none: no local table).
inline TGIFSubImage* AddRawFrame(TGIFImage& gif, int32_t l, int32_t t, int32_t w, int32_t h,
                                 const std::vector<uint8_t>& pixels,
                                 const std::vector<int32_t>& colors = {}) {
    auto frame = std::make_unique<TGIFSubImage>(&gif);
    frame->Left = uint16_t(l);
    frame->Top = uint16_t(t);
    frame->Width = uint16_t(w);
    frame->Height = uint16_t(h);
    frame->Data = pixels;
    for (int32_t c : colors)
        frame->ColorMap.AppendColor(c);
    TGIFSubImage* raw = frame.get();
    gif.AddFrame(std::move(frame));
    return raw;
}

// Gives frame a graphic control extension; transparent < 0: no transparent colour.
inline TGIFSubImage* AddControl(TGIFSubImage* frame, uint8_t disposal, int32_t transparent,
                                uint16_t delay = 0) {
    auto gce = std::make_unique<TGIFGraphicControlExtension>(frame);
    gce->SetDisposalMethod(disposal);
    gce->SetDelayTime(delay);
    if (transparent >= 0) {
        gce->SetHasTransparency(true);
        gce->TransparentIndex = uint8_t(transparent);
    }
    frame->Extensions.AddItem(std::move(gce));
    return frame;
}

// Pixels 0, 1, 2, ... modulo colors.
inline std::vector<uint8_t> Ramp(int32_t count, int32_t colors, int32_t seed = 0) {
    std::vector<uint8_t> p(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        p[size_t(i)] = uint8_t((i * 7 + seed + i / 13) % colors);
    return p;
}

inline std::vector<uint8_t> SaveBytes(TGIFImage& gif) {
    TMemoryStream stream;
    gif.SaveToStream(stream);
    return stream.Data();
}

// Loads bytes into gif, collecting the warnings.
inline void LoadBytes(TGIFImage& gif, const std::vector<uint8_t>& bytes,
                      std::vector<std::string>* warnings = nullptr) {
    if (warnings != nullptr)
        gif.OnWarning = [warnings](TGIFImage&, int32_t, const std::string& m) { warnings->push_back(m); };
    TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
    gif.LoadFromStream(stream);
}

inline std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A GIF89a header: screen w x h, a global table of 2^bits entries (0: none), then body and ";".
inline std::vector<uint8_t> GifFile(int32_t w, int32_t h, int32_t bits, const std::vector<uint8_t>& body,
                                    bool trailer = true) {
    std::vector<uint8_t> b = Bytes("GIF89a");
    b.insert(b.end(), {uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
                       uint8_t(bits > 0 ? 0x80 | (bits - 1) : 0), 0, 0});
    for (int32_t i = 0; bits > 0 && i < (1 << bits); ++i)
        b.insert(b.end(), {uint8_t(i * 40), uint8_t(i * 20), uint8_t(255 - i)});
    b.insert(b.end(), body.begin(), body.end());
    if (trailer) b.push_back(';');
    return b;
}

// An image descriptor at (0, 0) of w x h without local table, then min code size and raw data sub-blocks.
inline std::vector<uint8_t> ImageBlock(int32_t w, int32_t h, uint8_t minCodeSize,
                                       const std::vector<uint8_t>& lzw, bool terminator = true) {
    std::vector<uint8_t> b = {',', 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0};
    b.push_back(minCodeSize);
    if (!lzw.empty()) {
        b.push_back(uint8_t(lzw.size()));
        b.insert(b.end(), lzw.begin(), lzw.end());
    }
    if (terminator) b.push_back(0);
    return b;
}

// A frame written byte by byte: a graphic control block when it has a transparent index (>= 0), the
// descriptor of w x h at l, t, a local table of colors (none: no table) and pixels coded at minCodeSize.
// Fewer pixels than w x h give data that ends (with its end code) before the frame's last pixel.
inline std::vector<uint8_t> FrameBytes(int32_t l, int32_t t, int32_t w, int32_t h,
                                       const std::vector<uint8_t>& pixels, int32_t transparent = -1,
                                       const std::vector<int32_t>& colors = {}, int32_t minCodeSize = 2) {
    std::vector<uint8_t> b;
    if (transparent >= 0) b.insert(b.end(), {'!', 0xF9, 4, 1, 0, 0, uint8_t(transparent), 0});
    int32_t bits = 1;
    while ((1 << bits) < int32_t(colors.size()))
        ++bits;
    b.insert(b.end(),
             {',', uint8_t(l), uint8_t(l >> 8), uint8_t(t), uint8_t(t >> 8), uint8_t(w), uint8_t(w >> 8),
              uint8_t(h), uint8_t(h >> 8), uint8_t(colors.empty() ? 0 : 0x80 | (bits - 1))});
    for (int32_t i = 0; !colors.empty() && i < (1 << bits); ++i) {
        const int32_t c = i < int32_t(colors.size()) ? colors[size_t(i)] : 0;
        b.insert(b.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
    }
    TMemoryStream lzw;
    GIFLzwEncode(lzw, pixels.data(), int32_t(pixels.size()), 1, false, minCodeSize, 256);
    b.insert(b.end(), lzw.Data().begin(), lzw.Data().end());
    return b;
}

// A GIF without any colour table: frame 1 covers the 4 x 4 screen, frame 2 has transparent index 1.
inline std::vector<uint8_t> NoTableGif() {
    std::vector<uint8_t> body = FrameBytes(0, 0, 4, 4, std::vector<uint8_t>(16, 0));
    const std::vector<uint8_t> second =
        FrameBytes(0, 0, 4, 4, {0, 1, 1, 0, 1, 0, 0, 1, 0, 0, 1, 1, 1, 1, 0, 0}, 1);
    body.insert(body.end(), second.begin(), second.end());
    return GifFile(4, 4, 0, body);
}

// A 4 x 4 screen of a 4-colour global table, a frame over it, then an 8 x 8 frame at l, t whose data
// gives only its first 20 pixels.
inline std::vector<uint8_t> ShortSecondFrameGif(int32_t l, int32_t t) {
    std::vector<uint8_t> body = FrameBytes(0, 0, 4, 4, {0, 1, 2, 3, 1, 2, 3, 0, 2, 3, 0, 1, 3, 0, 1, 2});
    const std::vector<uint8_t> second = FrameBytes(l, t, 8, 8, std::vector<uint8_t>(20, 3));
    body.insert(body.end(), second.begin(), second.end());
    return GifFile(4, 4, 2, body);
}

// Packs codes least significant bit first at the given widths.
inline std::vector<uint8_t> PackCodes(const std::vector<std::pair<int32_t, int32_t>>& codes) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int32_t n = 0;
    for (auto [code, bits] : codes) {
        acc |= uint32_t(code) << n;
        n += bits;
        while (n >= 8) {
            out.push_back(uint8_t(acc));
            acc >>= 8;
            n -= 8;
        }
    }
    if (n > 0) out.push_back(uint8_t(acc));
    return out;
}

// The screen a player shows after each frame, as RGBA (transparent where nothing was drawn), and
// each frame's delay: all four disposal methods.
struct TPlayed {
    std::vector<std::vector<uint8_t>> Screens;
    std::vector<int32_t> Delays;
};

inline TPlayed Play(TGIFImage& gif) {
    const int32_t w = gif.Header.Width, h = gif.Header.Height;
    std::vector<uint8_t> screen(size_t(w) * h * 4, 0);
    TPlayed played;
    for (int32_t i = 0; i < gif.Images.Count(); ++i) {
        TGIFSubImage& f = *gif.Images.Items(i);
        const std::vector<uint8_t> before = screen;
        if (!f.Empty()) {
            TGIFColorMap& map = f.ActiveColorMap();
            const int32_t key = f.TransparentIndex();
            for (int32_t y = 0; y < f.Height; ++y)
                for (int32_t x = 0; x < f.Width; ++x) {
                    const uint8_t p = f.Data[size_t(y) * f.Width + x];
                    if (int32_t(p) == key || x + f.Left >= w || y + f.Top >= h) continue;
                    uint8_t* out = &screen[(size_t(y + f.Top) * w + x + f.Left) * 4];
                    const TGIFColor c = map.Entries[p];
                    out[0] = c.Red, out[1] = c.Green, out[2] = c.Blue, out[3] = 255;
                }
        }
        played.Screens.push_back(screen);
        played.Delays.push_back(f.GraphicControlExtension ? f.GraphicControlExtension->GetDelayTime() : 0);
        const int32_t disposal = f.DisposalMethod();
        if (disposal == 3) {
            screen = before;
        } else if (disposal == 2 && !f.Empty()) {
            for (int32_t y = f.Top; y < std::min<int32_t>(f.Top + f.Height, h); ++y)
                for (int32_t x = f.Left; x < std::min<int32_t>(f.Left + f.Width, w); ++x)
                    std::fill_n(&screen[(size_t(y) * w + x) * 4], 4, 0);
        }
    }
    return played;
}

// Each different picture a browser shows and for how long (hundredths; a delay below 2 shows for 10):
// frames that show the picture of the one before run on as one.
struct TTimeline {
    std::vector<std::vector<uint8_t>> Screens;
    std::vector<int64_t> Delays;
    bool operator==(const TTimeline&) const = default;
};

inline TTimeline Timeline(const TPlayed& played) {
    TTimeline t;
    for (size_t i = 0; i < played.Screens.size(); ++i) {
        const int32_t shown = GifShownDelay(played.Delays[i]);
        if (!t.Screens.empty() && t.Screens.back() == played.Screens[i]) {
            t.Delays.back() += shown;
            continue;
        }
        t.Screens.push_back(played.Screens[i]);
        t.Delays.push_back(shown);
    }
    return t;
}

// Pixels of screen b that differ from a, a transparent pixel differing from every shown one.
inline size_t PixelsApart(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t n = 0;
    for (size_t k = 0; k + 3 < a.size() && k + 3 < b.size(); k += 4)
        if (a[k + 3] != b[k + 3] ||
            (a[k + 3] != 0 &&
             !std::equal(a.begin() + ptrdiff_t(k), a.begin() + ptrdiff_t(k + 3), b.begin() + ptrdiff_t(k))))
            ++n;
    return n;
}

// Draws of a seeded generator, for animations made at random.
class TRandomDraws {
public:
    explicit TRandomDraws(uint32_t seed) : FRandom(seed) {}
    int32_t Between(int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(FRandom); }
    bool Chance(int32_t percent) { return Between(0, 99) < percent; }

protected:
    std::mt19937 FRandom;
};

// The first place where two timelines part, for a failure's message.
inline std::string FirstDifference(const TTimeline& a, const TTimeline& b) {
    std::ostringstream out;
    out << a.Screens.size() << " against " << b.Screens.size() << " pictures";
    for (size_t i = 0; i < std::min(a.Screens.size(), b.Screens.size()); ++i) {
        if (a.Delays[i] != b.Delays[i]) {
            out << "; picture " << i << " lasts " << a.Delays[i] << " against " << b.Delays[i];
            break;
        }
        if (a.Screens[i] != b.Screens[i]) {
            out << "; picture " << i << " differs in " << PixelsApart(a.Screens[i], b.Screens[i]) << " pixels";
            break;
        }
    }
    return out.str();
}

// Whether a screen's colours fit one table: at most 256, a transparent part counting as one.
inline bool FitsTable(const std::vector<uint8_t>& screen) {
    std::vector<uint32_t> colors;
    for (size_t k = 0; k + 3 < screen.size(); k += 4)
        colors.push_back(screen[k + 3] == 0 ? 0u
                                            : 0xFF000000u | uint32_t(screen[k]) << 16 |
                                                  uint32_t(screen[k + 1]) << 8 | screen[k + 2]);
    std::sort(colors.begin(), colors.end());
    return std::unique(colors.begin(), colors.end()) - colors.begin() <= 256;
}

// Whether two screens show the same at byte k: both nothing, or both the same colour.
inline bool SamePixel(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t k) {
    return a[k + 3] == b[k + 3] &&
           (a[k + 3] == 0 || (a[k] == b[k] && a[k + 1] == b[k + 1] && a[k + 2] == b[k + 2]));
}

// What a picture changes from the one before (screens as red, green, blue, alpha): which pixels, whether
// the colours it shows there fit a table beside a transparent entry, whether some shown pixel becomes
// transparent.
struct TChangeOfPicture {
    TChangeOfPicture(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
        std::vector<uint32_t> colors;
        for (size_t k = 0; k + 3 < after.size(); k += 4) {
            const bool differs = !SamePixel(before, after, k);
            Changed.push_back(differs);
            if (!differs) continue;
            if (after[k + 3] == 0)
                Clears = true;
            else
                colors.push_back(uint32_t(after[k]) << 16 | uint32_t(after[k + 1]) << 8 | after[k + 2]);
        }
        std::sort(colors.begin(), colors.end());
        FitsTable = std::unique(colors.begin(), colors.end()) - colors.begin() <= 255;
    }
    std::vector<bool> Changed;
    bool FitsTable = false, Clears = false;
};

// Files as other programs write them whose frames leave parts of the screen transparent (a first frame
// smaller than the screen, a rectangle a disposal cleared) or fill their tables whole.
struct TProducerCase {
    const char* Name;
    std::function<void(TGIFImage& gif)> Make;
};

inline std::vector<int32_t> DistinctColors(int32_t count, int32_t seed) {
    std::vector<int32_t> colors;
    for (int32_t i = 0; i < count; ++i)
        colors.push_back(((i * 7 + seed) & 0xFF) | (i << 8) | (((seed * 31) & 0xFF) << 16));
    return colors;
}

inline std::vector<TProducerCase> ProducerCases() {
    const auto global = [](TGIFImage& gif, int32_t w, int32_t h) {
        gif.Header.Width = uint16_t(w);
        gif.Header.Height = uint16_t(h);
        for (int32_t c : {Red, Green, Blue, 0x808080})
            gif.Header.ColorMap.AppendColor(c);
        gif.Header.BackgroundIndex = 2;
    };
    return {
        {"first frame smaller than the screen",
         [=](TGIFImage& gif) {
             global(gif, 4, 3);
             AddRawFrame(gif, 1, 1, 2, 2, {0, 1, 1, 0});
             AddControl(AddRawFrame(gif, 0, 0, 1, 1, {3}), 1, -1, 10);
         }},
        {"first frame smaller than the screen, keyed",
         [=](TGIFImage& gif) {
             global(gif, 4, 3);
             AddControl(AddRawFrame(gif, 1, 1, 2, 2, {0, 3, 1, 0}), 1, 3, 10);
             AddControl(AddRawFrame(gif, 0, 0, 1, 1, {2}), 1, -1, 10);
         }},
        {"disposal 2 without a key",
         [=](TGIFImage& gif) {
             global(gif, 4, 4);
             AddControl(AddRawFrame(gif, 0, 0, 4, 4, Ramp(16, 4)), 2, -1, 10);
             AddControl(AddRawFrame(gif, 1, 1, 2, 2, {0, 1, 1, 0}), 1, -1, 10);
         }},
        {"disposal 2 with a key",
         [=](TGIFImage& gif) {
             global(gif, 4, 4);
             AddControl(AddRawFrame(gif, 0, 0, 4, 4, Ramp(16, 4)), 2, -1, 10);
             AddControl(AddRawFrame(gif, 1, 1, 2, 2, {0, 1, 3, 0}), 1, 3, 10);
         }},
        {"no global table, a full two-colour table smaller than the screen",
         [](TGIFImage& gif) {
             gif.Header.Width = 5;
             gif.Header.Height = 4;
             AddRawFrame(gif, 1, 1, 3, 2, {0, 1, 0, 1, 1, 0}, {Red, Blue});
             AddControl(AddRawFrame(gif, 0, 0, 2, 1, {1, 0}, {Green, Red}), 2, -1, 10);
             AddControl(AddRawFrame(gif, 4, 3, 1, 1, {1}, {Green, Blue}), 1, -1, 10);
         }},
        {"256-colour local tables over the previous frame",
         [](TGIFImage& gif) {
             gif.Header.Width = 16;
             gif.Header.Height = 16;
             std::vector<uint8_t> all(256);
             for (int32_t i = 0; i < 256; ++i)
                 all[size_t(i)] = uint8_t(i);
             AddControl(AddRawFrame(gif, 0, 0, 16, 16, all, DistinctColors(256, 1)), 1, -1, 4);
             // Changed pixels over what frame 0 left, the unchanged ones transparent.
             std::vector<uint8_t> changed = Ramp(64, 200, 3);
             for (size_t i = 0; i < changed.size(); i += 5)
                 changed[i] = 255;
             AddControl(AddRawFrame(gif, 4, 4, 8, 8, changed, DistinctColors(256, 2)), 2, 255, 4);
             AddControl(AddRawFrame(gif, 2, 2, 6, 6, Ramp(36, 256, 5), DistinctColors(256, 3)), 1, -1, 4);
         }},
    };
}

} // namespace vell::test
