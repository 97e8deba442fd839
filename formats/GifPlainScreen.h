#pragma once
// The plain GIF save writes every document frame over the whole screen. A frame its file gave as a
// smaller rectangle is written as that rectangle instead (its pixels as that file coded them, its
// transparent index), but only where a player then shows, and hands to the next frame, exactly what the
// whole frame gives: the screen is played along as the frames are written and the two compared, pixel for
// pixel, so that an edited frame, another table, another disposal or a changed frame before falls back to
// the whole frame by itself.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vell {

class TGIFColorMap;
class TGIFSubImage;
struct TGIFCodedPixels;

// What a frame's file gave it: its place on the screen, its pixels as that file coded them (at their own
// size) and its transparent index (-1 none).
struct TGifFrameRect {
    int32_t Left = 0;
    int32_t Top = 0;
    std::shared_ptr<const TGIFCodedPixels> Pixels;
    int32_t Key = -1;
    // The entries of the frame's own table, 0 when it used the global one.
    int32_t TableCount = 0;
};

// The screen a browser shows while a file is written frame by frame: it starts transparent; after a frame,
// disposal 2 clears the frame's rectangle to transparent, 3 brings back what lay under it, the others keep
// it.
class TGifPlainScreen {
public:
    TGifPlainScreen(int32_t width, int32_t height);

    // frame: the next frame, made over the whole screen with the table, transparent index and disposal it
    // is written with. When rect is given and the frame written as it (its rectangle, its pixels, its own
    // transparent index or else the frame's, the same table) shows the same screen and hands the next frame
    // the same one, the frame becomes that rectangle, its coded pixels to be reused where they still code
    // it: true. carriesClearing: the frame has no disposal of its own and follows one of 2, which some
    // players carry over to it; the rectangle must then hand on what clearing it gives too. Either way the
    // screen moves on past the frame as it will be written.
    bool Place(TGIFSubImage& frame, const TGifFrameRect* rect, bool carriesClearing);

private:
    using TColors = std::array<uint32_t, 256>;
    // The colours the indexes of map show ($FFRRGGBB; 0 for key, transparent).
    static void ColorsOf(const TGIFColorMap& map, int32_t key, TColors& colors);
    bool TryRect(TGIFSubImage& frame, const TGifFrameRect& rect, int32_t key, int32_t disposal,
                 bool clearing);
    // Whether the rectangle's pixels (FRectIndexes, colours FRectColors) show inside it what the whole
    // frame of indexes does. exact: the screen there then is the whole frame's colours alone.
    bool SameInside(const uint8_t* indexes, int32_t left, int32_t top, int32_t width, int32_t height,
                    bool& exact) const;
    // Whether the screen outside the rectangle shows the same with the whole frame of indexes (colours
    // FColors) drawn over it as without; with clearing, whether it is transparent there and the frame
    // draws nothing there. exact: the screen there then is the frame's colours alone.
    bool SameOutside(const uint8_t* indexes, int32_t left, int32_t top, int32_t width, int32_t height,
                     bool clearing, bool& exact) const;
    // Moves the screen on past the whole frame of indexes with disposal.
    void PlayWhole(const uint8_t* indexes, int32_t disposal);
    void Clear();

    int32_t FWidth;
    int32_t FHeight;
    // What the screen hands to the next frame: $FFRRGGBB shown, 0 transparent.
    std::vector<uint32_t> FScreen;
    // While FWitnessValid: the screen is exactly FWitnessColors of the indexes FWitness, so that a frame of
    // the same colours need only compare its indexes with those, byte for byte.
    std::vector<uint8_t> FWitness;
    TColors FWitnessColors{};
    bool FWitnessValid = true;
    // The colours of the frame being placed; the pixels of the rectangle its file gave it, and theirs.
    TColors FColors{};
    std::vector<uint8_t> FRectIndexes;
    TColors FRectColors{};
};

} // namespace vell
