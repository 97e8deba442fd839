/*
 * Connects the undo and frame clipboard hooks to the native format's readers and writers. Each
 * frame or layer hook turns its own small header into a TVellHeader and passes it on with the
 * stream. Whole-document undo needs no such header: it uses the native save and load, then checks
 * that every announced frame came back.
 */
#include "formats/UndoRecords.h"

#include "document/FastLayer.h"
#include "document/FrameClipboard.h"
#include "document/FrameList.h"
#include "document/UndoFiles.h"
#include "formats/NativeFormat.h"
#include "formats/OldNative.h"
#include "platform/Exceptions.h"

namespace vell {

namespace {

// Only the five fields of the undo header; no block partition, no compression type.
TVellHeader RecordHeader(const TUndoRecordHeader& undo) {
    // The write and read hooks both build their header here, so a record is read with the settings
    // it was written with. A change made for one side only would break that match.
    TVellHeader header;
    header.Version = undo.Version;
    header.Width = undo.Width;
    header.Height = undo.Height;
    header.Bpp = undo.Bpp;
    header.Count = undo.Count;
    header.BGColor = 0;
    header.BlockWidth = 0;
    header.BlockHeight = 0;
    return header;
}

// Undo files hold pixel layers only: floating selections and text are never recorded on their own.
TFastLayer& PixelLayer(TCustomLayer& layer) {
    // Both tests are needed: the cast settles the class, IsPixelLayer what the layer holds at
    // present.
    auto* fast = dynamic_cast<TFastLayer*>(&layer);
    if (fast == nullptr || !layer.IsPixelLayer()) throw EInvalidGraphicOperation("Not a pixel layer");
    return *fast;
}

void LoadDocument(TFrameList& doc, TStream& stream) {
    // The frames are already in doc when the check runs, so after a failure doc may hold part of
    // the state. With 10 frames announced and 7 read the check fails, and the message starts from
    // frame 8 unless the reader left its own text in ReadLoss.
    const TNativeLoadResult result = LoadNativeFromStream(doc, stream, {}, false);
    // The file reader keeps the frames before a broken one; an undo state must come back whole.
    native::Check(doc.Count() == result.FrameCount, [&] {
        const std::string lost = doc.ReadLoss.empty()
                                     ? FramesLostText(doc.Count() + 1, result.FrameCount, result.FrameCount)
                                     : doc.ReadLoss;
        return native::DamageText("", lost) + ".";
    });
}

// Unlike RecordHeader this also carries the palette, compression and background fields. A field
// left out here would silently keep its default in both writing and reading.
TVellHeader ClipHeader(const TFrameClipHeader& clip) {
    TVellHeader header;
    header.Version = clip.Version;
    header.Width = clip.Width;
    header.Height = clip.Height;
    header.Bpp = clip.Bpp;
    header.Count = clip.Count;
    header.SyncPal = clip.SyncPal;
    header.Randomized = clip.Randomized;
    header.CompType = clip.CompType;
    header.BGColor = clip.BGColor;
    header.BlockWidth = clip.BlockWidth;
    header.BlockHeight = clip.BlockHeight;
    header.NotFillBG = clip.NotFillBG;
    header.CompLevel = clip.CompLevel;
    return header;
}

} // namespace

// Calling this again just assigns equivalent hooks.
void RegisterFrameClipRecordIO() {
    FrameClipRecordIO.WriteFrame = [](TFrame& frame, TStream& stream, const TFrameClipHeader& header) {
        FrameWriteBinary(frame, stream, ClipHeader(header));
    };
    FrameClipRecordIO.ReadFrame = [](TFrame& frame, TStream& stream, const TFrameClipHeader& header) {
        FrameReadBinary(frame, stream, ClipHeader(header));
    };
    FrameClipRecordIO.ReadFrameIntoExisting = [](TFrame& frame, TStream& stream,
                                                 const TFrameClipHeader& header) {
        FrameReadBinaryIntoExisting(frame, stream, ClipHeader(header));
    };
}

void RegisterUndoRecordIO() {
    UndoRecordIO.SaveDocument = [](TFrameList& doc, TStream& stream) { SaveNativeToStream(doc, stream); };
    UndoRecordIO.LoadDocument = LoadDocument;
    UndoRecordIO.WriteFrame = [](TFrame& frame, TStream& stream, const TUndoRecordHeader& header) {
        FrameWriteBinary(frame, stream, RecordHeader(header));
    };
    UndoRecordIO.ReadFrame = [](TFrame& frame, TStream& stream, const TUndoRecordHeader& header) {
        FrameReadBinary(frame, stream, RecordHeader(header));
    };
    // PixelLayer is evaluated before LayerWriteBinary is entered, so a layer of another kind
    // raises with nothing written. ReadLayer refuses in the same way, before it reads.
    UndoRecordIO.WriteLayer = [](TCustomLayer& layer, TStream& stream, const TUndoRecordHeader& header) {
        LayerWriteBinary(PixelLayer(layer), stream, RecordHeader(header));
    };
    UndoRecordIO.ReadLayer = [](TCustomLayer& layer, TStream& stream, const TUndoRecordHeader& header) {
        LayerReadBinary(PixelLayer(layer), stream, RecordHeader(header));
    };
}

} // namespace vell
