// Reading a native document: the header, then frame by frame its layers and their blocks. Row planes are
// inflated on several threads, several frames at a time; block mode and JPEG planes are read in place.
#include "formats/NativeReader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/LayerOwnKey.h"
#include "formats/PipelineServices.h"
#include "formats/QrXml.h"
#include "platform/Processors.h"
#include "platform/StrFormat.h"
#include "raster/JpegCodec.h"
#include "services/Settings.h"
#include "services/StreamUtils.h"

#include <libdeflate.h>

namespace vell::native {

namespace {

// The packed bytes of planes waiting to be inflated together that make the reader inflate them.
constexpr int64_t MaxPendingPacked = 8 << 20;

// The size of the first frame header of a JPEG (SOF0..SOF15 but DHT, JPG and DAC), so that a block
// is checked before the decoder allocates for it.
bool JpegFrameSize(const uint8_t* p, int64_t n, int32_t& width, int32_t& height) {
    // A JPEG opens with the bytes FF D8; fewer than four bytes leave no room for a marker with its
    // length.
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
    int64_t i = 2;
    // Four bytes ahead are enough for a marker and its two-byte length; the frame header, which
    // reads further, tests its own nine bytes below.
    while (i + 4 <= n) {
        if (p[i] != 0xFF) return false;
        const uint8_t marker = p[i + 1];
        // FF may be repeated as fill before a marker, so the scan moves one byte and the last FF
        // pairs with the marker's code.
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        // These markers stand alone with no length after them; reading one would take picture data
        // for a length and lose the place.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            i += 2;
            continue;
        }
        // The end of the image or the start of a scan before a frame header: no size is known, and
        // ReadJpegBlock then refuses the picture.
        if (marker == 0xD9 || marker == 0xDA) return false;
        const int32_t len = (p[i + 2] << 8) | p[i + 3];
        if (len < 2) return false;
        // After the marker and the length comes one byte of precision, then height before width,
        // both big-endian: 01 E0 02 80 is a height of 480 and a width of 640.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (i + 9 > n) return false;
            height = (p[i + 5] << 8) | p[i + 6];
            width = (p[i + 7] << 8) | p[i + 8];
            return true;
        }
        // The length counts its own two bytes but not the marker's two: a segment at 2 with length
        // 16 puts the next marker at 20.
        i += 2 + len;
    }
    return false;
}

// Returns -1 for a character that is no digit, so that ReadPalette can name the colour it belongs
// to.
int32_t HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

// The pixel limit and the code are taken once, so a change of either global during a read does not
// reach this reader.
TNativeReader::TNativeReader(TFrameList& doc, TStream& stream)
    : FDoc(doc), FStream(stream), FBudget(NativeReadPixelLimit.load()),
      FCode(static_cast<uint32_t>(ScrambleCode.load())) {}

// Works in rounds: ReadOneFrame parses a frame and queues its row planes, and FinishFrames
// inflates the queue and completes the waiting frames. A failure may therefore belong to a frame
// parsed several turns earlier, and FFrameIndex says which.
TNativeLoadResult TNativeReader::Run(const TFrameLoadedEvent& onFrame, bool firstFrameOnly) {
    const int64_t start = FStream.GetPosition();
    FEnd = FStream.GetSize();
    char magic[8] = {};
    const int64_t got = FStream.Read(magic, 8);
    // The three digits are left out of the comparison so that other versions are recognized. The
    // older reader looks at the signature itself, so the position is put back first.
    if (got < 5 || std::memcmp(magic, NativeMagic, 5) != 0) {
        FStream.SetPosition(start);
        if (LegacyNativeReader) return LegacyNativeReader(FDoc, FStream, onFrame, firstFrameOnly);
        RaiseUnknownFormat();
    }
    if (got != 8)
        Broken("", MessageText("NativeSignatureCut", "The file ends inside its 8-byte signature."));
    // The first digit is the major version: "VellX200" gives 2 and goes on, "VellX300" gives 3 and
    // is refused. A character that is no digit counts as 0.
    const int32_t major = magic[5] >= '0' && magic[5] <= '9' ? magic[5] - '0' : 0;
    if (major > 2) throw ENativeVersionError(TryLatestVerMessage());

    // The header is read whole before the document changes, so an unreadable one leaves it alone.
    TQrXmlElement root;
    ReadHeader(root);
    FHeader.Version = root.GetIntAttr("Version", NativeFormatVersion);
    FHeader.Width = root.GetIntAttr("Width", 100);
    FHeader.Height = root.GetIntAttr("Height", 100);
    FHeader.Bpp = root.GetIntAttr("Bpp", 8);
    FHeader.Count = root.GetIntAttr("Count", 0);
    FHeader.SyncPal = root.GetBoolAttr("SyncPal", false);
    FHeader.Randomized = root.GetBoolAttr("Randomized", false);
    FHeader.CompType = static_cast<uint8_t>(root.GetIntAttr("CompType", 0));
    FHeader.CompLevel = static_cast<uint8_t>(root.GetIntAttr("CompLevel", 0));
    FHeader.BGColor = root.GetIntAttr("BGColor", 0);
    FHeader.BlockWidth = root.GetIntAttr("BlockWidth", 32);
    FHeader.BlockHeight = root.GetIntAttr("BlockHeight", 32);
    FHeader.NotFillBG = root.GetBoolAttr("NotFillBG", AppSettings.NotFillBG);
    // Tested before the document is cleared, so a negative count still leaves the old document in
    // place.
    if (FHeader.Count < 0)
        Broken("", Format(MessageText("NativeFrameCountBad", "The header's frame count is %d.").c_str(), FHeader.Count));

    FDoc.Clear();
    FDoc.SyncPal = FHeader.SyncPal != 0;
    FDoc.BGColor = FHeader.BGColor;
    FDoc.NotFillBG = FHeader.NotFillBG != 0;
    // Taken from the header now, so the result keeps the announced count even when damage cuts the
    // document short.
    const TNativeLoadResult result{FHeader.CompType, FHeader.CompLevel, FHeader.Count};

    TNativeStatusScope status(&FDoc, LoadingText());
    FOnFrame = onFrame;
    FFirstFrameOnly = firstFrameOnly;
    // Planes to gather before a round: one for each usable processor, and at least one.
    const size_t batch = static_cast<size_t>(std::max(1, UsableProcessorCount()));
    bool readWhole = true;
    for (int32_t i = 0; i < FHeader.Count; ++i) {
        FFrameIndex = i;
        try {
            try {
                ReadOneFrame(root, i);
            } catch (const EVellError&) {
                // The frames read before it are still good (unless one of their planes fails too).
                std::erase_if(FInflateJobs, [i](const TInflateJob& job) { return job.Frame >= i; });
                // Completes the frames before i. If one of their planes fails too, that exception
                // replaces this one with FFrameIndex at the earlier frame; otherwise the index,
                // moved by FinishFrame, is set back to i.
                FinishFrames();
                FFrameIndex = i;
                throw;
            }
            // The frame is parsed, but its rows may still be in the queue; it is drawn and
            // reported in FinishFrames.
            FUnfinished.push_back(i);
            // Enough planes for the workers, or enough packed bytes held (each plane's are freed once in).
            int64_t packed = 0;
            for (const TInflateJob& job : FInflateJobs)
                packed += job.PackedSize;
            // A lone plane over the byte limit waits for a second, so that two threads have work.
            // Frames read in place queue nothing and wait for a later round, at the latest that of
            // the last frame.
            if (firstFrameOnly || i + 1 == FHeader.Count || FInflateJobs.size() >= batch ||
                (FInflateJobs.size() >= 2 && packed >= MaxPendingPacked))
                FinishFrames();
        } catch (const EVellError&) {
            // With i at 7 and a plane of frame 4 failing in the shared round, broken is 4: frames
            // 4 to 7 are deleted and 0 to 3 stay.
            const int32_t broken = std::min(FFrameIndex, i);
            // Queued jobs hold raw addresses of rows in the frames about to be deleted, so they go
            // first.
            FInflateJobs.clear();
            if (broken == 0) {
                FDoc.Clear();
                throw;
            }
            // A half-read frame would show undefined pixels: only complete frames stay.
            while (FDoc.Count() > broken)
                FDoc.DeleteFrame(FDoc.Count() - 1);
            // Assigned, not appended: the layers' losses are added after the loop, and an
            // assignment later than that would wipe them out.
            FDoc.ReadLoss = FramesLostText(broken + 1, FHeader.Count, FHeader.Count);
            readWhole = false;
            break;
        } catch (...) {
            // Errors outside the EVellError family, such as std::bad_alloc from the inflater, say
            // nothing about which frames are good, so the whole document is dropped.
            FInflateJobs.clear();
            FDoc.Clear();
            throw;
        }
        if (firstFrameOnly) break;
    }
    AddLayerLosses(FDoc, FLayerLosses);
    // After a damaged frame or a read of the first frame alone, the unread rest of the file is
    // expected and is not reported as left over.
    if (!firstFrameOnly && readWhole) ReportLeftOver(root);
    return result;
}

// On a failed plane the frames before it are still completed, in file order, and only then is the
// failure thrown; Run relies on this to keep them.
void TNativeReader::FinishFrames() {
    const bool inflated = RunInflateJobs();
    // RunInflateJobs leaves the failing frame in FFrameIndex. It is saved here because FinishFrame
    // overwrites the field; INT32_MAX lets the whole list through.
    const int32_t failed = inflated ? INT32_MAX : FFrameIndex;
    // The list is emptied before the work starts, so an exception from FinishFrame cannot leave
    // frames behind to be finished twice.
    std::vector<int32_t> frames = std::move(FUnfinished);
    FUnfinished.clear();
    for (const int32_t index : frames)
        if (index < failed) FinishFrame(index);
    if (!inflated) {
        FFrameIndex = failed;
        std::rethrow_exception(FInflateFailure);
    }
}

// Must run after the frame's planes are inflated, since the refresh draws the composite from the
// layers' pixels.
void TNativeReader::FinishFrame(int32_t index) {
    FFrameIndex = index;
    FLayerIndex = -1;
    TFrame* frame = FDoc.GetFrameRaw(index);
    try {
        frame->Layers->SpreadPalette();
        frame->Layers->Refresh();
    } catch (const ENativeFileBroken&) {
        // This kind already carries its message and place; the handler below gives other errors
        // the frame's place.
        throw;
    } catch (const EVellError& e) {
        Broken(FramePlace(), e.what());
    }
    FDoc.TouchFrame(frame);
    if (FOnFrame) FOnFrame(FDoc, index, FHeader.Count);
    // Multiplied in 64 bits so that a huge count cannot overflow. The first of 4 frames gives 25.
    if (!FFirstFrameOnly) DoProgress(&FDoc, static_cast<int32_t>((int64_t(index) + 1) * 100 / FHeader.Count));
}

// The header is an int32 length, then that many bytes of zlib data holding the XML. The length is
// checked against the rest of the stream before anything is copied.
void TNativeReader::ReadHeader(TQrXmlElement& root) {
    if (Remaining() < 4)
        Broken("", MessageText("NativeHeaderLengthCut", "The file ends before the length of its header."));
    const int32_t packedSize = FStream.ReadI32();
    if (packedSize <= 0 || packedSize > Remaining())
        Broken("", Format(MessageText("NativeHeaderLengthBad",
                                      "The header's length (%d) does not fit the bytes that follow it (%lld).")
                              .c_str(),
                          packedSize, static_cast<long long>(Remaining())));
    TMemoryStream text;
    text.CopyFrom(FStream, packedSize);
    try {
        // The limit bounds the memory a small packed header can claim when it expands.
        DecompressStream(text, MaxNativeHeaderSize);
    } catch (const EStreamError&) {
        Broken("", MessageText("NativeHeaderDamaged", "The compressed header is damaged."));
    }
    root.LoadFromStream(text);
}

// Frame elements are found by position: child number index of the root must be this frame, with no
// other element between. A failure leaves the half-built frame in the document for Run to remove.
void TNativeReader::ReadOneFrame(const TQrXmlElement& root, int32_t index) {
    FLayerIndex = -1;
    try {
        const TQrXmlElement* element = root.GetChild(index);
        if (!element || !element->NameIs("Frame"))
            Broken(FramePlace(), Format(MessageText("NativeFrameElementMissing",
                                                    "the header's frame count is %d, but it has no Frame element "
                                                    "for this frame.")
                                            .c_str(),
                                        FHeader.Count));
        // Charged before the frame is made, so a file that runs out of budget stops before the
        // allocation.
        Spend(ObjectOverhead);
        TFrame* frame = FDoc.AddBareFrame();
        ReadFrameXml(*frame, *element);
    } catch (const ENativeFileBroken&) {
        throw;
    } catch (const EVellError& e) {
        // Stream, inflate, conversion and surface errors of a frame all mean a broken file.
        Broken(FLayerIndex >= 0 ? LayerPlace() : FramePlace(), e.what());
    }
    FLayerIndex = -1;
}

void TNativeReader::ReadFrameXml(TFrame& frame, const TQrXmlElement& element) {
    frame.Name = element.GetAttr("Name", "");
    frame.TransColor = element.GetIntAttr("TransColor", -1);
    frame.Delay = element.GetIntAttr("Delay", 0);
    frame.Disposal = static_cast<uint8_t>(element.GetIntAttr("Disposal", 0));
    const TQrXmlElement* layers = element.FindChild("Layers");
    if (layers == nullptr)
        Broken(FramePlace(), MessageText("NativeLayersElementMissing", "it has no Layers element."));
    LoadLayersFromXml(*frame.Layers, *layers);
}

// The shape is checked and the budget charged before the surfaces are sized. Layers are then read
// in element order, which must match the order of their blocks in the stream.
void TNativeReader::LoadLayersFromXml(TFastLayerList& stack, const TQrXmlElement& element) {
    stack.Clear();
    const int32_t count = element.GetIntAttr("Count", 0);
    const int32_t width = element.GetIntAttr("Width", 100);
    const int32_t height = element.GetIntAttr("Height", 100);
    const int32_t bpp = element.GetIntAttr("Bpp", 8);
    CheckFrameShape(element, count, width, height, bpp);
    const int64_t planeBytes = RowStride(width, PlaneBits(bpp)) * height;
    // The composite, a 1-bit plane of the same size and the layers. For 100 x 100 at 24 bits with
    // 2 layers: 30000 + 1600 + 2 x (30000 + 4096) = 99792 bytes. Alpha planes are charged when
    // met.
    Spend(planeBytes + RowStride(width, 1) * height + count * (planeBytes + ObjectOverhead));
    PrescanBlocks(count);

    // Sized first, a deep composite is not filled by the stack: the refresh once the planes are read draws
    // it whole where the bottom layer covers it, and it is filled below where not. At 8 bits and below the
    // fill's index depends on the table at this moment, so it is filled now.
    if (bpp > 8) SetDIBSize(*stack.Composite->Surface, width, height, bpp);
    stack.SetSize(width, height, bpp);
    TDIBSurface& composite = *stack.Composite->Surface;
    // Read before the layers, because ReadLayerXml copies the composite's colour table into each
    // of them.
    if (bpp <= 8) ReadPalette(composite, element, bpp);
    // Layer j is looked up at first + j, so the Layer elements must follow one another without a
    // gap.
    const int32_t first = element.IndexOfChild("Layer");
    for (int32_t j = 0; j < count; ++j) {
        const TQrXmlElement* child = first >= 0 ? element.GetChild(first + j) : nullptr;
        if (!child || !child->NameIs("Layer"))
            Broken(FramePlace(),
                   Format(MessageText("NativeLayerElementMissing", "it has no Layer element for layer %d of its %d.")
                              .c_str(),
                          j + 1, count));
        auto layer = std::make_unique<TFastLayer>(&stack);
        // The reference is taken before the move, which leaves the pointer empty.
        TFastLayer& added = *layer;
        stack.Add(std::move(layer));
        // From here until the reset below, ReadOneFrame names this layer in an error instead of
        // the frame alone.
        FLayerIndex = j;
        ReadLayerXml(added, *child);
    }
    FLayerIndex = -1;
    // Counts the Layer elements past the announced ones without reading them: with a count of 2
    // and 4 elements, layers ends at 4 and the text names layers 3 to 4.
    int32_t layers = count;
    while (const TQrXmlElement* extra = element.GetChild(first + layers)) {
        if (!extra->NameIs("Layer")) break;
        ++layers;
    }
    if (layers > count) FLeftOver.push_back(LayersLostText(count + 1, layers, layers, FFrameIndex + 1));
    // The lowest visible layer decides whether the composite needs a fill. Only its bounds and
    // Mask are used, as its rows may still be queued: in a frame 100 wide, a layer at Left 10
    // leaves a strip uncovered.
    TCustomLayer* bottom = nullptr;
    for (int32_t j = 0; j < stack.Count() && bottom == nullptr; ++j)
        if (stack.GetLayer(j)->Visible) bottom = stack.GetLayer(j);
    const TRect covered = bottom != nullptr ? bottom->GetBoundsRect() : TRect{};
    if (bpp > 8 && (bottom == nullptr || bottom->Mask || covered.Left > 0 || covered.Top > 0 ||
                    covered.Right < width || covered.Bottom < height))
        composite.FillRect(composite.GetBounds(), static_cast<uint32_t>(TLayerOwnKey::Get(*stack.Composite)));
}

void TNativeReader::ReadPalette(TDIBSurface& composite, const TQrXmlElement& element, int32_t bpp) {
    const std::string rgb = element.GetChildText("RGB", "");
    // Six characters per colour: 8 bits give 256 colours and need 1536 characters. Characters
    // beyond that are ignored.
    const size_t colours = size_t(1) << bpp;
    if (rgb.size() < colours * 6)
        Broken(FramePlace(), Format(MessageText("NativePaletteShort",
                                                "the length of its palette (RGB), %lld, falls short of the %lld "
                                                "characters its %d colours need.")
                                        .c_str(),
                                    static_cast<long long>(rgb.size()), static_cast<long long>(colours * 6),
                                    static_cast<int>(colours)));
    for (size_t i = 0; i < colours; ++i) {
        uint32_t value = 0;
        for (size_t d = 0; d < 6; ++d) {
            const int32_t digit = HexDigit(rgb[i * 6 + d]);
            if (digit < 0)
                Broken(FramePlace(), Format(MessageText("NativePaletteNotHex",
                                                        "its palette (RGB) has a character in colour %d that is "
                                                        "not a hexadecimal digit.")
                                                .c_str(),
                                            static_cast<int>(i)));
            value = (value << 4) | static_cast<uint32_t>(digit);
        }
        // "FF8000" becomes 0xFF8000 and fills the first three members with 255, 128 and 0.
        composite.ColorTable[i] = TRGBQuad{static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
                                           static_cast<uint8_t>(value), 0};
    }
    composite.UpdatePalette();
}

// Besides the attributes this consumes the stream in a fixed order: image size, image block, alpha
// size, alpha block. A step left out or swapped would misplace the reads after it.
void TNativeReader::ReadLayerXml(TFastLayer& layer, const TQrXmlElement& element) {
    layer.Left = element.GetIntAttr("Left", 0);
    layer.Top = element.GetIntAttr("Top", 0);
    CheckLayerPlace(layer.Left, layer.Top, FWidth, FHeight);
    layer.Visible = element.GetBoolAttr("Visible", true);
    TLayerOwnKey::Set(layer, element.GetIntAttr("TransColor", -1));
    layer.Alpha = std::clamp(element.GetIntAttr("Alpha", 255), 0, 255);
    layer.AlphaOn = element.GetBoolAttr("AlphaOn", false);
    layer.Name = element.GetAttr("Name", "");
    layer.Lock = static_cast<TQrLayerLock>(static_cast<uint8_t>(element.GetIntAttr("Lock", 0)));

    TDIBSurface& surface = *layer.Surface;
    surface.SetSize(FWidth, FHeight, FBpp);
    ReadPixelBlock(false, surface, ReadBlockSize(false));
    // A size of 0 means the layer has no alpha: no plane is created and nothing is charged.
    const int64_t alphaSize = ReadBlockSize(true);
    if (alphaSize > 0) {
        Spend(RowStride(FWidth, 8) * FHeight);
        surface.CreateAlpha();
        ReadPixelBlock(true, *surface.AlphaPlane, alphaSize);
    }
    surface.ColorTable = layer.Owner->Composite->Surface->ColorTable;
    surface.UpdatePalette();
}

// Chooses by CompType and layout: type 2 images are JPEG while their alpha is zlib data, zlib rows
// become jobs, and the remaining payloads are decoded here through FScratch.
void TNativeReader::ReadPixelBlock(bool alpha, TDIBSurface& plane, int64_t size) {
    CheckPayloadSize(alpha, size);
    const uint8_t compType = FHeader.CompType;
    if (compType == 2 && !alpha) {
        ReadJpegBlock(plane, size);
        return;
    }
    const TPayloadShape shape = PayloadShape(alpha);
    if ((compType == 0 || compType == 2) && !shape.BlockMode) {
        TInflateJob job;
        // Takes the first buffer of the last round that is large enough, which saves an allocation
        // per plane.
        const auto spare = std::find_if(FSparePacked.begin(), FSparePacked.end(),
                                        [size](const auto& buffer) { return buffer.second >= size; });
        if (spare != FSparePacked.end()) {
            job.Packed = std::move(spare->first);
            job.PackedCapacity = spare->second;
            FSparePacked.erase(spare);
        } else {
            job.PackedCapacity = std::max<int64_t>(size, 1);
            job.Packed = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(job.PackedCapacity));
        }
        // The payload's own length, not the buffer's capacity: a reused buffer may hold older
        // bytes past it.
        job.PackedSize = size;
        FStream.ReadBuffer(job.Packed.get(), size);
        // Row addresses are taken on this thread; the workers never lock an image.
        job.Top = plane.GetTopPBits();
        // The job keeps a raw row address, so the plane must not be resized or freed until
        // RunInflateJobs has run. NextLine is negative where the rows are stored bottom up.
        job.NextLine = plane.NextLine;
        job.Bits = alpha ? 8 : PlaneBits(FBpp);
        job.Largest = shape.Largest;
        job.Frame = FFrameIndex;
        job.Layer = FLayerIndex;
        job.Alpha = alpha;
        FInflateJobs.push_back(std::move(job));
        return;
    }
    FScratch.Clear();
    if (size > 0) FScratch.CopyFrom(FStream, size);
    // Other values of CompType skip this step, and the payload is used as it stands.
    if (compType == 0 || compType == 2) {
        try {
            DecompressStream(FScratch, shape.Largest);
        } catch (const EStreamError&) {
            // Damaged, or more than the plane can hold.
            InflateBroken(FFrameIndex, FLayerIndex, alpha, TInflateFault::Damaged);
        }
    }
    // ReadRows copies without a length test of its own, so a short payload has to be stopped here.
    if (FScratch.GetSize() < shape.Needed) InflateBroken(FFrameIndex, FLayerIndex, alpha, TInflateFault::EndsEarly);
    const int32_t bits = alpha ? 8 : PlaneBits(FBpp);
    if (shape.BlockMode)
        ReadBlocks(plane, bits, alpha, FScratch.GetSize());
    else
        ReadRows(plane, bits);
}

// Returns false instead of throwing, with the frame in FFrameIndex and the exception in
// FInflateFailure, so that FinishFrames can first complete the earlier frames.
bool TNativeReader::RunInflateJobs() {
    std::vector<TInflateJob> jobs = std::move(FInflateJobs);
    FInflateJobs.clear();
    if (jobs.empty()) return true;
    std::atomic<size_t> taken{0};
    std::exception_ptr failure;
    size_t failedJob = SIZE_MAX;
    std::mutex failureLock;
    const int32_t width = FWidth, height = FHeight;
    auto work = [&] {
        // Null where it cannot be had: the planes are then inflated row by row.
        const std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> whole(
            libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
        TInflateScratch scratch;
        // The atomic counter hands each job to one worker. Workers go on after a failure, since an
        // earlier job may still turn out to be broken.
        for (size_t i; (i = taken.fetch_add(1)) < jobs.size();) {
            TInflateJob& job = jobs[i];
            std::exception_ptr raised;
            try {
                job.Fault = InflateRows(whole.get(), scratch, job.Packed.get(), job.PackedSize, job.Top,
                                        job.NextLine, width, height, job.Bits, job.Largest);
            } catch (...) {
                // An exception leaving a thread's function would end the program, so it is carried
                // out as a pointer.
                raised = std::current_exception();
            }
            if (job.Fault == TInflateFault::None && !raised) continue;
            std::lock_guard<std::mutex> guard(failureLock);
            // Jobs are queued in file order: the first that failed is the one to name.
            if (i < failedJob) {
                failedJob = i;
                // May store null over an older exception: if job 6 throws and then job 2 reports a
                // fault, job 2 wins and its error is built after the join.
                failure = raised;
            }
        }
    };
    std::vector<std::thread> pool;
    const size_t threads = std::min<size_t>(size_t(UsableProcessorCount()), jobs.size());
    // Counting starts at 1 because the calling thread works too: 4 processors and 3 jobs start 2
    // threads.
    for (size_t t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    // The workers use this function's locals by reference, so they must end before the results are
    // read or the function returns.
    for (std::thread& t : pool)
        t.join();
    // Only this round's buffers are kept: those the planes did not take were too small for them.
    FSparePacked.clear();
    for (TInflateJob& job : jobs)
        FSparePacked.emplace_back(std::move(job.Packed), job.PackedCapacity);
    if (failedJob == SIZE_MAX) return true;
    const TInflateJob& job = jobs[failedJob];
    FFrameIndex = job.Frame;
    // A fault without an exception is turned into one by throwing and catching it here, so
    // FinishFrames has one form to rethrow.
    if (!failure) {
        try {
            InflateBroken(job.Frame, job.Layer, job.Alpha, job.Fault);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    FInflateFailure = failure;
    return false;
}

void TNativeReader::ReadJpegBlock(TDIBSurface& plane, int64_t size) {
    if (FBpp != 24 && FBpp != 32)
        Broken(BlockPlace(false),
               Format(MessageText("NativeJpegDepth", "a JPEG picture cannot fill a frame of depth %d.").c_str(),
                      FBpp));
    FScratch.Clear();
    FScratch.CopyFrom(FStream, size);
    int32_t width = 0, height = 0;
    // Captures width and height by reference, so the same test serves the scanned size and later
    // the decoded one.
    auto checkSize = [&] {
        if (width != FWidth || height != FHeight)
            Broken(BlockPlace(false), Format(MessageText("NativeJpegSize",
                                                         "its JPEG picture is %d x %d pixels where the frame is %d x %d.")
                                                 .c_str(),
                                             width, height, FWidth, FHeight));
    };
    // Without a readable frame header the size becomes 0 x 0, which the test then refuses before
    // the decoder runs.
    if (!JpegFrameSize(FScratch.Memory(), size, width, height)) width = height = 0;
    checkSize();
    TDIBSurface decoded;
    const std::string loss = DecodeJpeg(FScratch.Memory(), size, decoded);
    // Tested again with the decoder's own result, because the scan saw no more than the first
    // frame header.
    width = decoded.Width;
    height = decoded.Height;
    checkSize();
    // Brought to the frame's depth before the copy.
    if (FBpp == 32) decoded.SetBitCount(32);
    plane.CopyFrom(decoded);
    // A picture with a loss is kept. The frame is stored from 0, for AddLayerLosses to compare,
    // and named from 1 in the text.
    if (!loss.empty())
        FLayerLosses.emplace_back(FFrameIndex, LayerLossText(FFrameIndex + 1, FLayerIndex + 1, loss));
}

// Source rows lie at the padded stride but only the pixel bytes are copied: 5 pixels at 24 bits
// are 15 bytes in a row of 16. The last row may therefore end without padding.
void TNativeReader::ReadRows(TDIBSurface& plane, int32_t bits) {
    const int64_t stride = RowStride(FWidth, bits);
    const int64_t len = RowBytes(FWidth, bits);
    const uint8_t* source = FScratch.Memory();
    // One pin for the whole plane: the row accessor locks per call.
    uint8_t* top = plane.GetTopPBits();
    for (int32_t y = 0; y < FHeight; ++y)
        std::memcpy(top + y * plane.NextLine, source + y * stride, static_cast<size_t>(len));
}

// References are resolved within the same kind of plane: an alpha block repeats alpha, an image
// block repeats image.
void TNativeReader::ReadBlocks(TDIBSurface& plane, int32_t bits, bool alpha, int64_t size) {
    DecodeBlocks(
        plane, FWidth, FHeight, FHeader.BlockWidth, FHeader.BlockHeight, bits, FScratch.Memory(), size,
        FHeader.Randomized, FCode,
        [&](int32_t frame, int32_t layer) -> TDIB& { return ReferencedPlane(frame, layer, alpha); },
        BlockPlace(alpha));
}

} // namespace vell::native

namespace vell {

TNativeLoadResult LoadNativeFromStream(TFrameList& doc, TStream& stream, const TFrameLoadedEvent& onFrame,
                                       bool firstFrameOnly) {
    // A new reader for each call, so the budget and the queues start afresh.
    native::TNativeReader reader(doc, stream);
    return reader.Run(onFrame, firstFrameOnly);
}

} // namespace vell
