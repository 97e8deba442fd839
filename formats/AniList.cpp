#include "formats/AniList.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <typeinfo>
#include <unordered_map>

#include "document/CustomLayer.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameHeld.h"
#include "document/FrameList.h"
#include "document/LayerOwnKey.h"
#include "formats/GraphicClasses.h"
#include "formats/NativeFormat.h"
#include "formats/OpenDispatcher.h"
#include "formats/PaletteMan.h"
#include "formats/SharedFrame.h"
#include "platform/FnvHash.h"
#include "platform/MathUtil.h"
#include "platform/StrFormat.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "services/Lang.h"
#include "services/Settings.h"
#include "services/ShellHooks.h"

namespace vell {

namespace {

// Images first to count (1-based) of count that could not be read.
std::string ImagesLostText(int32_t first, int32_t count) {
    if (first == count)
        return Format(LangOr("Message", "AniImageLost", "image %d of %d could not be read").c_str(), first, count);
    return Format(LangOr("Message", "AniImagesLost", "images %d-%d of %d could not be read").c_str(), first, count,
                  count);
}

// LISTs inside LISTs are legal RIFF; deeper than this is no cursor.
constexpr int32_t MaxListDepth = 8;

bool IsId(const char* id, const char* name) {
    return std::memcmp(id, name, 4) == 0;
}

void WriteId(TStream& stream, const char* id) {
    stream.WriteBuffer(id, 4);
}

std::string ZeroTerminated(const std::vector<uint8_t>& bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t(0));
    return std::string(bytes.begin(), end);
}

// Status text while the reader or writer works; progress 0 and an empty text at the end, on every path.
class TStatusScope {
public:
    TStatusScope(void* sender, const std::string& text) : FSender(sender) { DoStatusText(sender, text); }
    ~TStatusScope() {
        DoProgress(FSender, 0);
        DoStatusText(FSender, "");
    }
    TStatusScope(const TStatusScope&) = delete;
    TStatusScope& operator=(const TStatusScope&) = delete;

private:
    void* FSender;
};

} // namespace

// ---- TAniList ----

TAniIcon* TAniList::GetItem(int32_t index) const {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
    return FItems[size_t(index)].get();
}

TAniIcon* TAniList::Add() {
    FItems.push_back(std::make_unique<TAniIcon>());
    return FItems.back().get();
}

void TAniList::Clear() {
    FItems.clear();
    Header = TAniHeader{};
    Sequence.clear();
    Rates.clear();
    Artist.clear();
    Name.clear();
    Copyright.clear();
    SourceBytes = 0;
}

void TAniList::LoadFromFile(const std::string& fileName) {
    TFileStream stream(fileName, fmOpenRead);
    LoadFromStream(stream);
}

void TAniList::LoadFromStream(TStream& stream) {
    Clear();
    InstallIconPngDecoder();
    const int64_t start = stream.GetPosition();
    const int64_t streamEnd = stream.GetSize();
    char id[4];
    // Not even a RIFF header: no animated cursor at all.
    if (streamEnd - start < 12) RaiseUnknownFormat();
    stream.ReadBuffer(id, 4);
    const uint32_t riffSize = stream.ReadU32();
    char form[4];
    stream.ReadBuffer(form, 4);
    if (!IsId(id, "RIFF") || !IsId(form, "ACON")) RaiseUnknownFormat();
    // A RIFF size past the end of the file is taken as far as the file goes: the file is cut short.
    const int64_t end = std::min<int64_t>(start + 8 + int64_t(riffSize), streamEnd);
    ReadLoss.clear();
    FStreamEnd = streamEnd;
    FCut = start + 8 + int64_t(riffSize) > streamEnd;
    FStopped = false;
    FImagesBroken = false;
    FImageLosses.clear();
    FHeaderRead = false;
    FSequenceEntries = FRateEntries = -1;
    FListLeftover = 0;
    ImagesLeftBehind = 0;
    bool haveSequence = false, haveRates = false;
    Walk(stream, end, 0, false, haveSequence, haveRates);
    SourceBytes = end - start;

    const int32_t images = Count();
    if (images == 0) {
        if (FImagesBroken)
            RaiseCannotLoad("AniFirstImageDamaged",
                            "The animated cursor is damaged: its first image's chunk is not an image");
        if (FCut)
            RaiseCannotLoad("AniCutBeforeImages", "The animated cursor is cut short before its first image");
        RaiseCannotLoad("AniNoImages", "The animated cursor holds no images");
    }
    const auto declared = static_cast<int32_t>(std::min<uint32_t>(Header.Frames, MaxIconImages));
    if ((FCut || FImagesBroken) && declared > images)
        ReadLoss = ImagesLostText(images + 1, declared);
    else if (FImagesBroken && declared == 0)
        // The header does not say how many there were.
        ReadLoss = Format(LangOr("Message", "AniImagesLostAfter",
                                 "the image list is damaged after image %d: the images after it could "
                                 "not be read")
                              .c_str(),
                          images);
    else if (FCut)
        ReadLoss = LangOr("Message", "AniCut",
                          "the file is cut short after its images: the order or timing of "
                          "its steps may be lost");
    // The tables of a file that is there whole must agree with its header: what they leave out is told.
    std::vector<std::string> losses;
    const bool tablesThere = !FCut && !FImagesBroken;
    auto text = [](const char* key, const char* english) { return LangOr("Message", key, english); };
    // A text that counts one thing in the singular (one), else in the plural.
    auto count = [&text](bool one, const char* oneKey, const char* oneEnglish, const char* key,
                         const char* english) { return one ? text(oneKey, oneEnglish) : text(key, english); };
    if (tablesThere && !FHeaderRead) {
        losses.push_back(text("AniNoHeader", "the header (anih chunk) is missing: the steps may show in another "
                                             "order or at another speed"));
    } else if (tablesThere) {
        const int64_t steps = Header.Steps;
        if (Header.Frames != uint32_t(images)) {
            if (Header.Frames > uint32_t(images) && Header.Frames <= uint32_t(MaxIconImages))
                losses.push_back(ImagesLostText(images + 1, int32_t(Header.Frames)));
            else
                losses.push_back(Format(
                    count(
                        Header.Frames == 1, "AniImageCountOne",
                        "the header counts %s image where the file holds %d: the steps may show other images",
                        "AniImageCount",
                        "the header counts %s images where the file holds %d: the steps may show other "
                        "images")
                        .c_str(),
                    std::to_string(Header.Frames).c_str(), images));
        }
        if (FSequenceEntries >= 0 && FSequenceEntries != steps)
            losses.push_back(
                Format(count(steps == 1, "AniStepDisagrees",
                             "the header counts %d step where the step order (seq chunk) lists %d: "
                             "the steps listed were read",
                             "AniStepsDisagree",
                             "the header counts %d steps where the step order (seq chunk) lists %d: "
                             "the steps listed were read")
                           .c_str(),
                       int32_t(steps), int32_t(FSequenceEntries)));
        if (FSequenceEntries < 0 && (Header.Flags & 2) != 0)
            losses.push_back(text("AniSequenceMissing", "the header announces a step order (seq chunk) that the "
                                                        "file does not hold: the images show in order"));
        if (FSequenceEntries < 0 && steps > 0 && steps < images) {
            // The images never shown: one, or a range.
            if (steps + 1 == images)
                losses.push_back(
                    Format(count(steps == 1, "AniImageNotShownOneStep",
                                 "the header counts %d step for %d images and no step order: image "
                                 "%d is never shown",
                                 "AniImageNotShown",
                                 "the header counts %d steps for %d images and no step order: image "
                                 "%d is never shown")
                               .c_str(),
                           int32_t(steps), images, images));
            else
                losses.push_back(
                    Format(count(steps == 1, "AniImagesNotShownOneStep",
                                 "the header counts %d step for %d images and no step order: images "
                                 "%d-%d are never shown",
                                 "AniImagesNotShown",
                                 "the header counts %d steps for %d images and no step order: "
                                 "images %d-%d are never shown")
                               .c_str(),
                           int32_t(steps), images, int32_t(steps) + 1, images));
        }
        const int64_t shown = FSequenceEntries >= 0 ? FSequenceEntries : steps > 0 ? steps : images;
        // One rate for several steps leaves no rate out.
        if (FRateEntries >= 0 && FRateEntries != shown)
            losses.push_back(
                Format(count(FRateEntries == 1, "AniRateDisagrees",
                             "the display rates (rate chunk) list %d step where the file has %d: "
                             "steps without a rate show at the header's rate",
                             "AniRatesDisagree",
                             "the display rates (rate chunk) list %d steps where the file has %d: "
                             "steps without a rate show at the header's rate, rates without a step "
                             "were left out")
                           .c_str(),
                       int32_t(FRateEntries), int32_t(shown)));
        if (FListLeftover > 0)
            losses.push_back(Format(count(FListLeftover == 1, "AniListSizesDisagreeByOne",
                                          "the sizes of the image list and its images do not add up: %s byte "
                                          "after the last image could not be read",
                                          "AniListSizesDisagree",
                                          "the sizes of the image list and its images do not add up: %s bytes "
                                          "after the last image could not be read")
                                        .c_str(),
                                    std::to_string(FListLeftover).c_str()));
    }
    // Without a step order, entry i shows image i mod the image count, for the header's steps.
    if (FSequenceEntries < 0 && images > 0)
        for (uint32_t i = 0; i < Header.Steps; ++i)
            Sequence.push_back(static_cast<int32_t>(i % uint32_t(images)));
    // Steps that name a missing image are dropped with their rates; without steps the images play
    // in order.
    std::vector<int32_t> sequence, rates;
    const auto defaultRate = static_cast<int32_t>(Header.DisplayRate);
    int32_t dropped = 0;
    for (size_t i = 0; i < Sequence.size(); ++i)
        if (Sequence[i] >= 0 && Sequence[i] < images) {
            sequence.push_back(Sequence[i]);
            rates.push_back(i < Rates.size() ? Rates[i] : defaultRate);
        } else {
            ++dropped;
        }
    // A step naming an image that is not there, when no lost image explains it.
    if (dropped > 0 && tablesThere && Header.Frames <= uint32_t(images)) {
        if (Sequence.size() == 1)
            losses.push_back(text("AniOnlyStepWithoutImage",
                                  "the one step names an image the file does not hold: it was left out"));
        else
            losses.push_back(
                Format(count(dropped == 1, "AniStepWithoutImage",
                             "%d of %d steps names an image the file does not hold: it was left out",
                             "AniStepsWithoutImage",
                             "%d of %d steps name images the file does not hold: they were left out")
                           .c_str(),
                       dropped, int32_t(Sequence.size())));
    }
    for (const std::string& loss : losses)
        ReadLoss += (ReadLoss.empty() ? "" : "; ") + loss;
    for (const std::string& loss : FImageLosses)
        AddReadLoss(ReadLoss, loss);
    if (sequence.empty()) {
        for (int32_t i = 0; i < images; ++i) {
            sequence.push_back(i);
            rates.push_back(size_t(i) < Rates.size() ? Rates[size_t(i)] : defaultRate);
        }
    }
    Sequence = std::move(sequence);
    Rates = std::move(rates);
}

void TAniList::Walk(TStream& stream, int64_t end, int32_t depth, bool images, bool& haveSequence,
                    bool& haveRates) {
    std::vector<uint8_t> bytes;
    while (!FStopped && stream.GetPosition() + 8 <= end) {
        char id[4];
        stream.ReadBuffer(id, 4);
        // Anything but an image or padding in the image list is a damaged chunk: the list ends there,
        // as skipping it would give every later image the index of the one before.
        if (images && !IsId(id, "icon") && !IsId(id, "JUNK")) {
            FImagesBroken = true;
            return;
        }
        int64_t size = stream.ReadU32();
        const int64_t dataStart = stream.GetPosition();
        if (size > end - dataStart) {
            // A chunk may not claim more than its parent holds, unless the file is cut short and the chunk
            // runs past its end.
            if (!FCut || dataStart + size <= FStreamEnd)
                RaiseCannotLoad("AniChunkDamaged", "The animated cursor is damaged: a chunk is longer than "
                                                   "the list that holds it");
            // What was read before the cut stays; a list is read as far as it goes.
            if (!IsId(id, "LIST")) {
                FStopped = true;
                return;
            }
            size = end - dataStart;
        }
        const int64_t dataEnd = dataStart + size;
        if (IsId(id, "LIST")) {
            if (size >= 4 && depth < MaxListDepth) {
                char type[4];
                stream.ReadBuffer(type, 4);
                if (IsId(type, "fram") || IsId(type, "INFO"))
                    Walk(stream, dataEnd, depth + 1, IsId(type, "fram"), haveSequence, haveRates);
            }
        } else if (IsId(id, "anih")) {
            if (size < 36) RaiseCannotLoad("AniHeaderDamaged", "The animated cursor's header is cut short");
            uint32_t fields[9];
            for (uint32_t& f : fields)
                f = stream.ReadU32();
            Header = TAniHeader{fields[0], fields[1], fields[2], fields[3], fields[4],
                                fields[5], fields[6], fields[7], fields[8]};
            FHeaderRead = true;
            if ((Header.Flags & 1) == 0) RaiseUnknownFormat();
            if (Header.Steps > uint32_t(MaxAniSteps))
                RaiseCannotLoad("AniTooLarge",
                                "The animated cursor has more steps or images than can be read");
        } else if (IsId(id, "seq ") || IsId(id, "rate")) {
            const int64_t n = size / 4;
            if (n > MaxAniSteps)
                RaiseCannotLoad("AniTooLarge",
                                "The animated cursor has more steps or images than can be read");
            // Read whole whatever the header counts (the steps are settled once everything is read); the
            // first of two chunks of one kind is taken.
            bool& have = IsId(id, "seq ") ? haveSequence : haveRates;
            std::vector<int32_t>& array = IsId(id, "seq ") ? Sequence : Rates;
            if (!have) {
                (IsId(id, "seq ") ? FSequenceEntries : FRateEntries) = n;
                array.resize(size_t(n));
                for (int32_t& v : array)
                    v = stream.ReadI32();
                have = true;
            }
        } else if (IsId(id, "icon")) {
            if (Count() >= MaxIconImages)
                RaiseCannotLoad("AniTooLarge",
                                "The animated cursor has more steps or images than can be read");
            bytes.resize(size_t(size));
            stream.ReadBuffer(bytes.data(), size);
            TAniIcon* icon = Add();
            int32_t key = AppSettings.IcoTransColor;
            TReadOnlyMemoryStream one(bytes.data(), size);
            TPoint hotSpot{0, 0};
            bool wasAlpha32 = false;
            std::string loss;
            try {
                loss = icon->Surface->LoadIconEntry(one, 0, hotSpot, wasAlpha32, AppSettings.IcoTrans == 1, key);
            } catch (const EVellError& e) {
                // Which image could not be read, with the reader's reason.
                throw EInvalidGraphic(Format(LangOr("Message", "AniImageDamaged",
                                                    "Image %d of the animated cursor cannot be read: %s")
                                                 .c_str(),
                                             Count(), e.what()));
            }
            if (!loss.empty())
                FImageLosses.push_back(Format(LangOr("Message", "IconImageLoss", "image %d: %s").c_str(),
                                              Count(), loss.c_str()));
            // A cursor file of several images (sizes or depths) shows its first at this step.
            if (size >= 6 && !(bytes[0] == 'B' && bytes[1] == 'M'))
                ImagesLeftBehind += std::max(0, (bytes[4] | (bytes[5] << 8)) - 1);
            icon->HotSpot = hotSpot;
            icon->Alpha32 = wasAlpha32;
            icon->TransColor = key;
            icon->RawImage = bytes;
        } else if (IsId(id, "INAM") || IsId(id, "IART") || IsId(id, "ICOP")) {
            bytes.resize(size_t(std::min<int64_t>(size, 65536)));
            stream.ReadBuffer(bytes.data(), int64_t(bytes.size()));
            std::string& text = IsId(id, "INAM") ? Name : IsId(id, "IART") ? Artist : Copyright;
            text = ZeroTerminated(bytes);
        }
        // Every chunk, known or not, is passed by its size and its pad byte.
        stream.SetPosition(std::min(dataEnd + (size & 1), end));
    }
    // Bytes of the image list that no chunk covers: its size and its images' sizes do not add up.
    if (images && !FStopped && end - stream.GetPosition() > 1) FListLeftover += end - stream.GetPosition();
}

void TAniList::SaveToFile(const std::string& fileName) {
    TSafeFileStream stream(fileName);
    SaveToStream(stream);
    stream.Commit();
}

void TAniList::SaveToStream(TStream& stream) {
    const int32_t images = Count();
    const int32_t steps = static_cast<int32_t>(Sequence.size());
    if (images == 0 || steps == 0 || steps > MaxAniSteps) throw EInvalidGraphicOperation("Cannot save image");
    for (int32_t index : Sequence)
        if (index < 0 || index >= images) throw EInvalidGraphicOperation("Cannot save image");
    const int64_t start = stream.GetPosition();
    WriteId(stream, "RIFF");
    stream.WriteU32(0);
    WriteId(stream, "ACON");

    const int32_t firstRate = Rates.empty() ? 0 : Rates[0];
    WriteId(stream, "anih");
    stream.WriteU32(36);
    // A sequence of one step per image in another order needs its chunk too, or it would read back
    // as the images in order.
    bool inOrder = steps == images;
    for (int32_t i = 0; inOrder && i < steps; ++i)
        inOrder = Sequence[size_t(i)] == i;
    const uint32_t header[9] = {36, uint32_t(images),    uint32_t(steps),  0, 0, 0,
                                0,  uint32_t(firstRate), inOrder ? 1u : 3u};
    for (uint32_t v : header)
        stream.WriteU32(v);
    const bool allEqual =
        std::all_of(Rates.begin(), Rates.end(), [firstRate](int32_t r) { return r == firstRate; });
    if (int32_t(Rates.size()) != images || !allEqual) {
        // One rate per step: a shorter array is filled up with its first rate.
        WriteId(stream, "rate");
        stream.WriteU32(uint32_t(4 * steps));
        for (int32_t i = 0; i < steps; ++i)
            stream.WriteI32(size_t(i) < Rates.size() ? Rates[size_t(i)] : firstRate);
    }
    if (!inOrder) {
        WriteId(stream, "seq ");
        stream.WriteU32(uint32_t(4 * steps));
        for (int32_t index : Sequence)
            stream.WriteI32(index);
    }

    WriteId(stream, "LIST");
    const int64_t listSizeAt = stream.GetPosition();
    stream.WriteU32(0);
    WriteId(stream, "fram");
    for (auto& icon : FItems) {
        const std::vector<uint8_t> file = icon->ToImageFile(true);
        WriteId(stream, "icon");
        stream.WriteU32(uint32_t(file.size()));
        stream.WriteBuffer(file.data(), int64_t(file.size()));
        if (file.size() & 1) stream.WriteU8(0);
    }
    const int64_t listEnd = stream.GetPosition();
    if (listEnd - start > int64_t(UINT32_MAX)) throw EInvalidGraphicOperation("Cannot save image");
    stream.SetPosition(listSizeAt);
    stream.WriteU32(uint32_t(listEnd - listSizeAt - 4));
    stream.SetPosition(start + 4);
    stream.WriteU32(uint32_t(listEnd - start - 8));
    stream.SetPosition(listEnd);
}

bool TAniList::AllSamePalette() const {
    if (Count() <= 1) return true;
    const TDIBSurface& first = *FItems[0]->Surface;
    for (const auto& icon : FItems) {
        const TDIBSurface& s = *icon->Surface;
        if (s.BitCount != first.BitCount) return false;
        if (s.BitCount <= 8 &&
            !std::equal(
                s.ColorTable.begin(), s.ColorTable.begin() + (1 << s.BitCount), first.ColorTable.begin(),
                [](const TRGBQuad& a, const TRGBQuad& b) { return std::memcmp(&a, &b, sizeof a) == 0; }))
            return false;
    }
    return true;
}

// ---- documents ----

void LoadFromAni(TFrameList& doc, const std::string& fileName, bool& icoAlpha, TPoint& hotSpot,
                 const TFrameLoadedEvent& onFrame, bool pick) {
    doc.Clear();
    TAniList list;
    list.LoadFromFile(fileName);
    LoadFromAniList(doc, list, icoAlpha, hotSpot, onFrame);
    doc.ReadLoss = list.ReadLoss;
    if (pick && list.ImagesLeftBehind > 0)
        GiveOpenNote(Format((list.ImagesLeftBehind == 1
                                 ? LangOr("Message", "AniImageLeftBehind",
                                          "%s: %d image of its steps' cursor files was left behind; each step "
                                          "shows the first image of its file")
                                 : LangOr("Message", "AniImagesLeftBehind",
                                          "%s: %d images of its steps' cursor files were left behind; each step "
                                          "shows the first image of its file"))
                                .c_str(),
                            fileName.c_str(), list.ImagesLeftBehind));
}

namespace {

// The depth whose frames hold every image of the list exactly.
int32_t AniDocumentDepth(const TAniList& list) {
    int32_t deepest = 0;
    bool same = true, paletted = true;
    const int32_t first = GetDIBColorDepth(*list.GetItem(0)->Surface);
    for (int32_t i = 0; i < list.Count(); ++i) {
        const int32_t depth = GetDIBColorDepth(*list.GetItem(i)->Surface);
        deepest = std::max(deepest, depth);
        same = same && depth == first;
        paletted = paletted && depth <= 8;
    }
    return same || paletted ? deepest : 24;
}

// The key colour of a paletted image drawn into the deeper layer: its entry's colour, unless an opaque
// pixel shows that colour too (another entry of the same colour), which the key would take with it; then
// the masked pixels of layer take the nearest colour no opaque pixel has.
int32_t DeepKeyColor(TDIBSurface& image, int32_t key, TDIBSurface& layer) {
    uint8_t r, g, b;
    image.PixelToRGB(static_cast<uint32_t>(key), r, g, b);
    int32_t color = r | (g << 8) | (b << 16);
    if (image.BitCount > 8) return color;
    std::vector<int32_t> opaque;
    for (int32_t y = 0; y < image.Height; ++y)
        for (int32_t x = 0; x < image.Width; ++x)
            if (const uint32_t raw = image.GetPixel(x, y); raw != uint32_t(key)) {
                const TRGBQuad& q = image.ColorTable[raw & 0xFF];
                opaque.push_back(q.rgbRed | (q.rgbGreen << 8) | (q.rgbBlue << 16));
            }
    std::sort(opaque.begin(), opaque.end());
    auto shown = [&opaque](int32_t c) { return std::binary_search(opaque.begin(), opaque.end(), c); };
    if (!shown(color)) return color;
    // At most 255 colours are taken: a free one is near.
    while (shown(color))
        color = (color + 1) & 0xFFFFFF;
    const uint32_t raw = layer.ColorToPixel(color);
    for (int32_t y = 0; y < image.Height && y < layer.Height; ++y)
        for (int32_t x = 0; x < image.Width && x < layer.Width; ++x)
            if (image.GetPixel(x, y) == uint32_t(key)) layer.SetPixel(x, y, raw);
    return color;
}

} // namespace

void LoadFromAniList(TFrameList& doc, TAniList& list, bool& icoAlpha, TPoint& hotSpot,
                     const TFrameLoadedEvent& onFrame) {
    doc.Clear();
    TStatusScope status(&doc, native::LoadingText());
    const int32_t steps = static_cast<int32_t>(list.Sequence.size());
    TAniIcon& first = *list.GetItem(0);
    const int32_t width = first.GetWidth(), height = first.GetHeight();
    const int32_t depth = AniDocumentDepth(list);
    // What the document will really hold: steps that show the same image share its pixels and its
    // composite (an image with alpha has a composite of its own), and each step has a selection mask and
    // the objects of a frame.
    std::vector<TFrame*> shownBy(size_t(list.Count()), nullptr);
    const int64_t frameBytes = DIBWidthBytes(width, std::max(depth, 8)) * height;
    int64_t pixelBytes = SharingFrameHeldBytes(width, height) * steps;
    std::vector<bool> counted(shownBy.size(), false);
    for (int32_t i = 0; i < steps; ++i) {
        const auto image = size_t(list.Sequence[size_t(i)]);
        if (counted[image]) continue;
        counted[image] = true;
        const TAniIcon& icon = *list.GetItem(int32_t(image));
        pixelBytes += icon.Surface->AlphaPlane != nullptr ? 2 * frameBytes + DIBWidthBytes(width, 8) * height
                                                          : frameBytes;
    }
    if (pixelBytes > GetLoadPixelLimit()) RaiseCannotLoad();
    CheckDeclaredPixels(width, height, pixelBytes, list.SourceBytes, steps > 1 ? steps : 0,
                        GetLoadPixelLimit());
    bool syncPal = true;
    for (int32_t i = 0; i < steps; ++i) {
        if (onFrame) onFrame(doc, i, steps);
        const auto image = size_t(list.Sequence[size_t(i)]);
        TAniIcon& icon = *list.GetItem(int32_t(image));
        // A paletted image below the document's depth widens with its entries where they are.
        const int32_t own = GetDIBColorDepth(*icon.Surface);
        if (own < depth && depth <= 8) icon.Surface->ChangeColorDepth(0, depth, (1 << depth) - 1, false);
        const std::string name = Format("Frame%d", i + 1);
        const auto delay = static_cast<int32_t>(
            std::min<int64_t>(int64_t(std::max(list.Rates[size_t(i)], 0)) * 1000 / 60, INT32_MAX));
        // The same image again: its pixels, key and composite, shared until either side changes.
        if (TFrame* before = shownBy[image]; before != nullptr) {
            if (TFrame* frame = AddFrameSharing(doc, *before)) {
                frame->Name = name;
                frame->Delay = delay;
                doc.TouchFrame(frame);
                continue;
            }
        }
        TFrame* frame = doc.AddFrame(false);
        TFastLayerList& stack = *frame->Layers;
        if (i == 0) {
            stack.SetSize(width, height, depth);
            syncPal = list.AllSamePalette();
            doc.SetSyncPal(syncPal);
            hotSpot = first.HotSpot;
            icoAlpha = first.Alpha32;
        }
        if (i == 0 || !syncPal) {
            stack.Composite->Surface->ColorTable = icon.Surface->ColorTable;
            stack.Composite->Surface->UpdatePalette();
            stack.SpreadPalette();
        }
        frame->Name = name;
        frame->Delay = delay;
        TCustomLayer* layer = stack.GetLayer(0);
        TDIBSurface& surface = *layer->GetSurface();
        shownBy[image] = frame;
        surface.DrawConverted(0, 0, *icon.Surface, -1);
        const TDIBSurface* alpha = icon.Surface->AlphaPlane.get();
        if (alpha != nullptr && icon.GetWidth() == surface.Width && icon.GetHeight() == surface.Height) {
            surface.CreateAlpha();
            for (int32_t y = 0; y < surface.Height; ++y)
                std::memcpy(surface.AlphaPlane->GetScanLine(y),
                            const_cast<TDIBSurface*>(alpha)->GetScanLineReadOnly(y), size_t(surface.Width));
            layer->SetAlphaOn(true);
        } else if (icon.TransColor >= 0 && GetDIBColorDepth(*icon.Surface) != stack.GetBpp()) {
            // An image of another depth than the document's: its key colour, not its raw value.
            frame->TransColor = static_cast<int32_t>(stack.Composite->Surface->ColorToPixel(
                DeepKeyColor(*icon.Surface, icon.TransColor, surface)));
        } else {
            frame->TransColor = icon.TransColor;
        }
        surface.ReleasePixelAccess();
        stack.Refresh();
        doc.TouchFrame(frame);
    }
}

namespace {

// The frame as the cursor image of one step.
std::vector<uint8_t> AniStepBytes(TFrame& frame, bool icoAlpha, const TPoint& hotSpot) {
    frame.Layers->Update();
    TMemoryStream one;
    if (icoAlpha) {
        TDIBSurface image;
        image.SetSwappable(false);
        frame.RenderTo(image);
        image.SaveIcon(one, true, -1, image.AlphaPlane.get(), true, hotSpot);
    } else {
        frame.Layers->Composite->Surface->SaveIcon(one, true, frame.TransColor, nullptr, false, hotSpot);
    }
    return std::move(one.Data());
}

int32_t AniRate(const TFrame& frame) {
    return static_cast<int32_t>(Round(double(frame.Delay) * 60.0 / 1000.0));
}

// One frame alone (an export writes each frame to a file of its own): an animated cursor of one step.
bool SaveFrameToAni(TFrame& frame, const std::string& fileName, TFrameSaveParams& params) {
    TAniList list;
    std::vector<uint8_t> bytes = AniStepBytes(frame, params.Alpha, params.HotSpot);
    list.Add()->LoadFromImageFile(bytes.data(), bytes.size());
    list.Sequence.push_back(0);
    list.Rates.push_back(AniRate(frame));
    list.SaveToFile(fileName);
    params.ImageIndex = 0;
    return true;
}

} // namespace

namespace {

// What a step's cursor image is made from, where that can be told without making it: the frame's composite
// and transparent colour and, when the image is drawn from the layers with alpha, every layer as it is
// drawn. Steps with equal sources give the same bytes (frames that show one picture share its images), so a
// repeat is found before its image is made. Frames whose layers are not all plain pixel layers have none.
struct TStepSource {
    std::vector<uintptr_t> Parts;
    bool operator==(const TStepSource& other) const { return Parts == other.Parts; }
};

struct TStepSourceHash {
    size_t operator()(const TStepSource& source) const {
        TTableHash h;
        for (uintptr_t part : source.Parts)
            h.Add(uint64_t(part));
        return size_t(h.Value());
    }
};

// The surface's pixels and colours as an image that nothing else can change while it is held: false where
// the surface's colour table has edits its image does not hold yet.
bool AddSurface(TStepSource& source, TImageHold& hold, TDIBSurface& surface) {
    if (std::memcmp(surface.ColorTable.data(), surface.ImageColorTable().data(), sizeof(TColorTable)) != 0)
        return false;
    source.Parts.push_back(hold.Hold(surface.Image()));
    return true;
}

std::optional<TStepSource> StepSource(TFrame& frame, bool icoAlpha, TImageHold& hold) {
    TFastLayerList& stack = *frame.Layers;
    TStepSource source;
    source.Parts.push_back(uintptr_t(uint32_t(frame.TransColor)));
    TDIBSurface& composite = *stack.Composite->Surface;
    if (!AddSurface(source, hold, composite)) return std::nullopt;
    if (composite.AlphaPlane != nullptr && !AddSurface(source, hold, *composite.AlphaPlane)) return std::nullopt;
    source.Parts.push_back(2);
    // A cursor without alpha, or one whose alpha comes from the transparent colour, is made from the
    // composite alone.
    if (!icoAlpha || frame.TransColor >= 0) return source;
    for (int32_t i = 0; i < stack.Count(); ++i) {
        auto* layer = dynamic_cast<TFastLayer*>(stack.GetLayer(i));
        if (layer == nullptr || typeid(*layer) != typeid(TFastLayer)) return std::nullopt;
        TDIBSurface& pixels = *layer->Surface;
        TDIBSurface* alpha = pixels.AlphaPlane.get();
        for (int32_t v : {int32_t(layer->Visible), int32_t(layer->Temporary), int32_t(layer->AlphaOn), layer->Left,
                          layer->Top, TLayerOwnKey::Get(*layer), layer->Alpha, layer->ScaledWidth, layer->ScaledHeight})
            source.Parts.push_back(uintptr_t(uint32_t(v)));
        if (!AddSurface(source, hold, pixels)) return std::nullopt;
        source.Parts.push_back(0);
        if (alpha != nullptr && !AddSurface(source, hold, *alpha)) return std::nullopt;
        source.Parts.push_back(1);
    }
    return source;
}

struct TBytesHash {
    size_t operator()(const std::vector<uint8_t>* bytes) const {
        return size_t(TTableHash().AddBytes(bytes->data(), bytes->size()).Value());
    }
};

struct TBytesEqual {
    bool operator()(const std::vector<uint8_t>* a, const std::vector<uint8_t>* b) const { return *a == *b; }
};

} // namespace

void SaveToAni(TFrameList& doc, const std::string& fileName, bool icoAlpha, const TPoint& hotSpot) {
    TStatusScope status(&doc, native::SavingText());
    TAniList list;
    const int32_t count = doc.Count();
    if (count > MaxAniSteps) throw EInvalidGraphicOperation("Cannot save image");
    // Each distinct image is made and kept once: a step whose source an earlier step had takes that step's
    // image without making its own, and a step whose bytes equal an earlier image's takes that image.
    std::vector<std::unique_ptr<std::vector<uint8_t>>> files;
    std::unordered_map<const std::vector<uint8_t>*, int32_t, TBytesHash, TBytesEqual> byBytes;
    std::unordered_map<TStepSource, int32_t, TStepSourceHash> bySource;
    TImageHold hold;
    for (int32_t i = 0; i < count; ++i) {
        TFrame& frame = *doc.GetFrameRaw(i);
        frame.Layers->Update();
        std::optional<TStepSource> source = StepSource(frame, icoAlpha, hold);
        int32_t index = -1;
        if (source) {
            if (const auto known = bySource.find(*source); known != bySource.end()) index = known->second;
        }
        if (index < 0) {
            auto bytes = std::make_unique<std::vector<uint8_t>>(AniStepBytes(frame, icoAlpha, hotSpot));
            if (const auto same = byBytes.find(bytes.get()); same != byBytes.end()) {
                index = same->second;
            } else {
                index = list.Count();
                list.Add()->LoadFromImageFile(bytes->data(), bytes->size());
                byBytes.emplace(bytes.get(), index);
                files.push_back(std::move(bytes));
            }
            if (source) bySource.emplace(std::move(*source), index);
        }
        list.Sequence.push_back(index);
        list.Rates.push_back(AniRate(frame));
        DoProgress(&doc, static_cast<int32_t>((int64_t(i) + 1) * 100 / count));
    }
    list.SaveToFile(fileName);
}

void RegisterAniFormat() {
    InstallIconPngDecoder();
    RegisterFrameWriter("ani", [](TFrame& frame, const std::string& fileName, const std::string&,
                                  TFrameSaveParams& params) { return SaveFrameToAni(frame, fileName, params); });
    RegisterDocumentReader(".ani", [](TFrameList& doc, const std::string& fileName, TSaveOption& options,
                                      const TFrameLoadedEvent& onFrame, bool pick) {
        LoadFromAni(doc, fileName, options.IcoAlpha, options.HotSpot, onFrame, pick);
    });
    // Image 0's colour table, without building a document of every step.
    RegisterPaletteReader("ani", [](const std::string& fileName, int32_t& count, TColorTable& colors) {
        TAniList list;
        list.LoadFromFile(fileName);
        const TDIBSurface& first = *list.GetItem(0)->Surface;
        if (first.BitCount > 8) return false;
        count = 1 << first.BitCount;
        colors = first.ColorTable;
        return true;
    });
    SetAniImagesReader([](TStream& stream, TDIBSurface& first) {
        TAniList list;
        list.LoadFromStream(stream);
        first.Assign(list.GetItem(0)->Surface.get());
        return list.Count();
    });
}

} // namespace vell
