// A frame's image data as the GIF reader takes it: the data sub-blocks joined (in place in memory of the
// reader's own), decoded or only walked through for later, and what damage in it shows.
#include <algorithm>
#include <cstring>

#include "formats/GifBlockRead.h"
#include "formats/GifImage.h"
#include "formats/GifLzw.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"

namespace vell {

using namespace gifmsg;
using namespace gifio;

void TGIFSubImage::SetDecodeClip(const TRect& rect) {
    FClipping = true;
    FDecodeClip = rect;
}

void TGIFSubImage::DecodeDeferred(std::vector<uint8_t>& buffer) const {
    const TDeferredPixels& d = *FDeferred;
    const TGIFCodedPixels& c = *d.Coded;
    // Every byte is written: the data's pixels, then the fill.
    buffer.resize(size_t(Width) * Height);
    // The same data walked through without fault when the frame was read.
    GIFLzwDecode(c.Lzw, c.LzwSize, c.MinCodeSize, buffer.data(), c.Width, c.Height, c.Interlaced, d.Fill,
                 d.Whole ? nullptr : &d.Clip);
}

std::shared_ptr<const TGIFCodedPixels> TGIFSubImage::CodedPixels() const {
    if (!FDeferred || !FDeferred->Whole) return nullptr;
    return FDeferred->Coded;
}

void TGIFSubImage::IndexesInto(std::vector<uint8_t>& buffer) {
    if (!FDeferred) return;
    DecodeDeferred(buffer);
    Data.swap(buffer);
}

void TGIFSubImage::ReturnIndexes(std::vector<uint8_t>& buffer) {
    if (!FDeferred) return;
    buffer.swap(Data);
    Data.clear();
}

void TGIFSubImage::DecodeData(TStream& stream) {
    // The part kept, in the frame's coordinates: all of it unless a clip was asked for.
    TGIFDecodeClip clip{0, 0, Width, Height};
    if (FClipping) {
        FClipping = false;
        const int32_t left = std::max<int32_t>(FDecodeClip.Left, Left);
        const int32_t top = std::max<int32_t>(FDecodeClip.Top, Top);
        const int32_t right = std::min<int32_t>(FDecodeClip.Right, Left + Width);
        const int32_t bottom = std::min<int32_t>(FDecodeClip.Bottom, Top + Height);
        clip = right > left && bottom > top ? TGIFDecodeClip{left - Left, top - Top, right - left, bottom - top}
                                            : TGIFDecodeClip{};
    }
    const bool whole = clip.Width == Width && clip.Height == Height;
    const int64_t pixels = int64_t(clip.Width) * clip.Height;
    const bool defer = Image != nullptr && Image->DeferPixels && pixels > 0;
    if (Image != nullptr) {
        if (Image->FPixelMemory + pixels > TGIFImage::MaxPixelMemory.load()) RaiseGIF(ImageTooLarge);
        // The frames so far against the file: LZW data that is cut short or empty proves no pixels. A
        // deferred frame holds no pixels here; whoever defers answers for the frames once all are read.
        if (!defer) CheckDeclaredPixels(Width, Height, Image->FPixelMemory + pixels, stream.GetSize());
        Image->FPixelMemory += pixels;
    }
    const int32_t trans = TransparentIndex();
    FDeferred.reset();
    // A deferred frame's codes are only walked through here: its pixels are made when asked for.
    if (defer)
        Data = {};
    else
        FillIndexes(Data, size_t(pixels), uint8_t(trans >= 0 ? trans : 0));
    FreeBitmap();
    FreeMask();
    const int32_t fullWidth = Width, fullHeight = Height;
    // The pixels the data codes, kept or not: a frame off the clip is still read through, so that data
    // that runs short or on is named as it is on the screen.
    const int64_t codedPixels = int64_t(fullWidth) * fullHeight;
    Left = uint16_t(Left + clip.Left);
    Top = uint16_t(Top + clip.Top);
    Width = uint16_t(clip.Width);
    Height = uint16_t(clip.Height);
    const int32_t minCodeSize = ReadByte(stream);
    if (minCodeSize < 0) {
        // A descriptor without data is no frame.
        FCut = true;
        ReportWarning(1, Text(PrematureEnd));
        return;
    }
    // The data sub-blocks, joined. The stream may end anywhere: what is there is used.
    const bool inPlace = defer && Image->FSource != nullptr;
    std::vector<uint8_t> data;
    if (codedPixels > 0 && !inPlace) {
        // Their joined size first, so that the data is held in one piece of its size.
        const int64_t at = stream.GetPosition(), end = stream.GetSize();
        int64_t joined = 0;
        for (int64_t p = at; p < end;) {
            uint8_t size = 0;
            if (stream.Read(&size, 1) != 1 || size == 0) break;
            joined += size;
            p = stream.Seek(size, soCurrent);
        }
        stream.SetPosition(at);
        data.reserve(size_t(std::min(joined, end - at)));
    }
    bool terminated = false;
    // The file ends inside the data (the frame keeps what was read of it).
    bool cut = false;
    // Read from memory of its own, the data is joined where it lies: each sub-block moves back over the
    // size bytes before it, into bytes the reader has passed.
    uint8_t* const source = inPlace ? Image->FSource.get() : nullptr;
    const int64_t joinedAt = stream.GetPosition();
    int64_t joined = 0;
    // Where in the joined data the frame's data could end for the file to go on with a block: before a
    // sub-block whose length byte stands where a block could start (its terminator lost), or at a zero
    // byte of the data followed by a block (the terminator, taken in by a damaged length). Found while the
    // bytes are still as the file has them (joining in place moves data over them).
    std::vector<size_t> blockLike;
    const int64_t fileSize = stream.GetSize();
    auto scan = [&](const uint8_t* content, int64_t from, int64_t count, size_t joinedBefore) {
        for (const uint8_t* p = content; count > 0;) {
            const auto* zero = static_cast<const uint8_t*>(std::memchr(p, 0, size_t(count)));
            if (zero == nullptr) break;
            const int64_t offset = zero - content;
            const int64_t filePos = from + offset + 1;
            // The byte after it: the next data byte, or the next length byte past the sub-block.
            uint8_t after = 0;
            if (zero + 1 < p + count) {
                after = zero[1];
            } else if (filePos < fileSize) {
                const int64_t back = stream.GetPosition();
                stream.SetPosition(filePos);
                after = uint8_t(std::max(ReadByte(stream), 0));
                stream.SetPosition(back);
            }
            if ((after == ',' || after == '!' || after == ';') && BlockStartsAt(stream, filePos))
                blockLike.push_back(joinedBefore + size_t(offset));
            count -= zero + 1 - p;
            p = zero + 1;
        }
    };
    for (;;) {
        const int32_t size = ReadByte(stream);
        if (size < 0) {
            cut = true;
            break;
        }
        if (size == 0) {
            terminated = true;
            break;
        }
        const size_t joinedBefore = inPlace ? size_t(joined) : data.size();
        if (codedPixels > 0 && (size == ',' || size == '!' || size == ';') &&
            BlockStartsAt(stream, stream.GetPosition() - 1))
            blockLike.push_back(joinedBefore);
        int64_t got;
        if (inPlace) {
            const int64_t at = stream.GetPosition();
            got = std::clamp<int64_t>(stream.GetSize() - at, 0, size);
            scan(source + at, at, got, joinedBefore);
            std::memmove(source + joinedAt + joined, source + at, size_t(got));
            joined += got;
            stream.Seek(got, soCurrent);
        } else if (codedPixels > 0) {
            const size_t at = data.size();
            data.resize(at + size_t(size));
            const int64_t from = stream.GetPosition();
            got = stream.Read(data.data() + at, size);
            data.resize(at + size_t(std::max<int64_t>(got, 0)));
            scan(data.data() + at, from, std::max<int64_t>(got, 0), at);
        } else {
            // A frame of no pixels: its data is only stepped over.
            got = std::min<int64_t>(size, stream.GetSize() - stream.GetPosition());
            stream.Seek(got, soCurrent);
        }
        if (got < size) {
            cut = true;
            break;
        }
    }
    if (cut) {
        ReportWarning(1, Text(PrematureEnd));
    }
    if (codedPixels == 0) return;
    const uint8_t* lzw = inPlace ? source + joinedAt : data.data();
    const size_t lzwSize = inPlace ? size_t(joined) : data.size();
    // Cut before any of its data: no frame, as a descriptor alone is none.
    if (cut && lzwSize == 0) {
        if (pixels > 0) FCut = true;
        return;
    }
    // A code the table cannot have raises here, and the frame is dropped, deferred or not. A frame of
    // which nothing is kept is only walked through.
    const TGIFLzwDecodeResult result =
        defer || pixels == 0
            ? GIFLzwCheck(lzw, lzwSize, minCodeSize, fullWidth, fullHeight)
            : GIFLzwDecode(data.data(), data.size(), minCodeSize, Data.data(), fullWidth, fullHeight,
                           IsInterlaced(), uint8_t(trans >= 0 ? trans : 0), whole ? nullptr : &clip);
    if (defer) {
        auto deferred = std::make_unique<TDeferredPixels>();
        auto coded = std::make_shared<TGIFCodedPixels>();
        coded->MinCodeSize = minCodeSize;
        coded->Width = fullWidth;
        coded->Height = fullHeight;
        coded->Interlaced = IsInterlaced();
        if (inPlace) {
            coded->Memory = Image->FSource;
        } else {
            auto copy = std::make_shared<std::vector<uint8_t>>(std::move(data));
            coded->Memory = copy;
        }
        coded->Lzw = lzw;
        coded->LzwSize = lzwSize;
        deferred->Coded = std::move(coded);
        deferred->Whole = whole;
        deferred->Clip = clip;
        deferred->Fill = uint8_t(trans >= 0 ? trans : 0);
        FDeferred = std::move(deferred);
    }
    // The codes end at (or, a lost end byte read as a length, a code or two past) a place where the data
    // could end for a block to follow, and the data goes on: the frame's terminator is missing or its
    // length byte was damaged, and the blocks after it were taken for its data.
    constexpr size_t LostEndBytes = 3;
    for (size_t end : blockLike)
        if (end < lzwSize && end + LostEndBytes >= result.Used) {
            FRanOn = true;
            ReportWarning(1, Text(DataRunsOn));
            break;
        }
    if (result.Superfluous && !FRanOn) ReportWarning(1, Text(SuperfluousPixels));
    if (result.RanOut && result.NoBitsLeft && terminated) ReportWarning(1, Text(BitBufferUnderrun));
    // Data that ends (by its end code or its last byte) before the last pixel leaves pixels the file
    // never gave: a damaged frame, whatever fill stands in for them.
    if (!cut && !result.Filled) ReportWarning(1, Text(PixelsMissing));
}


} // namespace vell
