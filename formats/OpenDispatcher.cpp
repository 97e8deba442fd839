/*
 * Binds file types to the readers that open them and passes on what an open has to tell beside its
 * picture. RegisterFileReaders ties each codec extension to ReadCodecImage, which picks a raster
 * loader from that bound type and hands back a TLayerImage owning the decoded surface.
 * ReadPictureImage gives the same result through a registered graphic class. Notes from a read end
 * in GiveOpenNote, which uses the thread's current TOpenNoteScope to choose between a caller's
 * sink and a message box.
 */
#include "formats/OpenDispatcher.h"

#include "formats/AviDocument.h"
#include "formats/FileTypes.h"
#include "formats/FrameExport.h"
#include "formats/GifDocument.h"
#include "formats/GifImage.h"
#include "formats/GraphicClasses.h"
#include "formats/IcoList.h"
#include "formats/NativeFormat.h"
#include "formats/OldNative.h"
#include "formats/PictureRegistry.h"
#include "formats/Png.h"
#include "formats/UndoRecords.h"
#include "platform/StrFormat.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"
#include "raster/TiffLibrary.h"
#include "raster/TiffPages.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"

namespace vell {

namespace {

// Innermost live scope of this thread. Together with each scope's FOuter it forms a stack, so
// nested opens can redirect notes and then hand back to the outer scope.
thread_local TOpenNoteScope* OpenNoteScope = nullptr;

// The images of the icon or cursor file in stream (a bitmap saved under the icon's name is one).
int32_t IconFileImages(TStream& stream) {
    uint8_t head[6] = {};
    // The icon loader has already moved the stream, and the count sits at a fixed place from the
    // start.
    stream.SetPosition(0);
    if (stream.Read(head, 6) != 6 || (head[0] == 'B' && head[1] == 'M')) return 1;
    // The count is a little-endian word at offset 4: bytes 03 00 give 3 images.
    return head[4] | (head[5] << 8);
}

// Registration and removal both walk this list. An entry also needs a branch in ReadCodecImage, or
// its files are refused there.
const char* const CodecTypes[] = {"bmp", "dib", "ico", "cur", "tga", "tif", "tiff", "jpg", "jpeg"};
// GIF opens its first frame through the single-image route until the animated reader registers.
const char* const DocumentTypes[] = {"vel", "avi", "ani"};

} // namespace

// FOuter takes the previous scope before the body replaces it.
TOpenNoteScope::TOpenNoteScope(TOpenNoteSink sink) : FSink(std::move(sink)), FOuter(OpenNoteScope) {
    OpenNoteScope = this;
}

TOpenNoteScope::~TOpenNoteScope() {
    // Correct only when scopes end in reverse order of their creation, on the thread that made
    // them, as local variables do.
    OpenNoteScope = FOuter;
}

void GiveOpenNote(const std::string& note) {
    // Only the innermost scope is asked: one with an empty sink sends the note to the message box,
    // not to the scope outside it.
    if (OpenNoteScope != nullptr && OpenNoteScope->FSink)
        OpenNoteScope->FSink(note);
    else
        ShowMessageBox(note, MainCaption, miInformation);
}

void NoteImagesLeftBehind(const std::string& fileName, int32_t total, int32_t opened) {
    if (total <= 1) return;
    // One image is left behind exactly when total is 2, hence the singular text. The index opened
    // counts from 0: total 3 and opened 0 give "2 of its 3 images" and "image 1". A translation
    // must take the same arguments in the same order.
    const std::string text =
        total == 2 ? Format(LangOr("Message", "IcoImageLeftBehind",
                                   "%s: %d of its %d images was left behind; image %d was read")
                                .c_str(),
                            fileName.c_str(), total - 1, total, opened + 1)
                   : Format(LangOr("Message", "IcoImagesLeftBehind",
                                   "%s: %d of its %d images were left behind; image %d was read")
                                .c_str(),
                            fileName.c_str(), total - 1, total, opened + 1);
    GiveOpenNote(text);
}

void NoteTiffPages(const std::string& fileName, TStream& stream) {
    const TTiffChain chain = ReadTiffChain(stream);
    std::string text;
    if (chain.Pages > 1) {
        const char* const key = chain.Pages == 2 ? "TiffPageLeftBehind" : "TiffPagesLeftBehind";
        const char* const english = chain.Pages == 2 ? "%s: %d of its %d pages was left behind; page 1 was read"
                                                     : "%s: %d of its %d pages were left behind; page 1 was read";
        text = Format(LangOr("Message", key, english).c_str(), fileName.c_str(), chain.Pages - 1, chain.Pages);
    }
    std::string end;
    switch (chain.End) {
    case TTiffChain::TEnd::Whole:
        break;
    case TTiffChain::TEnd::Loops:
        end = LangOr("Message", "TiffChainLoops",
                     "the link after page %d leads back to an earlier page, so any pages after it cannot be found");
        break;
    case TTiffChain::TEnd::Broken:
        end = LangOr("Message", "TiffChainBroken",
                     "the link after page %d leads to no page, so any pages after it cannot be found");
        break;
    case TTiffChain::TEnd::Cut:
        end = LangOr("Message", "TiffChainCut",
                     "the file ends inside the directory after page %d, so the pages from there on are lost");
        break;
    }
    // A file whose first page cannot be found opened nothing: its error says so.
    if (!end.empty() && chain.Pages > 0) {
        end = Format(end.c_str(), chain.Pages);
        // Joins both findings into one note. With a single page there is no text yet, so the file
        // name is put in front here; otherwise it already stands at the start.
        text = text.empty() ? fileName + ": " + end : text + "; " + end;
    }
    if (!text.empty()) GiveOpenNote(text);
}

TLayerImage ReadCodecImage(const std::string& fileName, const std::string& type, TSaveOption& options,
                           bool pick) {
    // Callers pass the type with its dot, while the branches below compare bare names such as
    // "tif".
    const std::string key = NormalizeFileTypeKey(type);
    TLayerImage image;
    auto surface = std::make_unique<TDIBSurface>();
    int32_t transKey = -1;
    bool useAlpha = true;
    TFileStream stream(fileName, fmOpenRead);
    // Loss left from an earlier read with the same options would otherwise be credited to this
    // image.
    options.ReadLoss.clear();
    if (key == "ico" || key == "cur") {
        transKey = AppSettings.IcoTransColor;
        // Only the value 1 turns alpha on for icons; any other setting turns it off.
        useAlpha = AppSettings.IcoTrans == 1;
        bool wasAlpha32 = false;
        surface->LoadIcon(stream, key == "cur", pick, transKey, useAlpha, wasAlpha32, options);
        // The user who chose the image knows the others are left.
        if (pick && !options.ImageChosen)
            NoteImagesLeftBehind(fileName, IconFileImages(stream), options.ImageIndex);
    } else if (key == "tga") {
        surface->LoadTGA(stream, transKey, options, useAlpha);
    } else if (key == "tif" || key == "tiff") {
        surface->LoadTIFF(stream, options);
        if (pick) NoteTiffPages(fileName, stream);
    } else if (key == "jpg" || key == "jpeg") {
        surface->LoadJPEG(stream, options);
    } else if (key == "bmp" || key == "dib") {
        options.Alpha = LoadBmpWithAlpha(*surface, stream, useAlpha);
        options.ReadLoss = surface->LoadLoss;
    } else {
        RaiseUnknownFormat();
    }
    // Passed over with the picture whole (BMP RLE codes above the top row, a TGA run past the last pixel):
    // told as a note, which stops no script.
    if (pick && !surface->LoadNote.empty()) GiveOpenNote(fileName + ": " + surface->LoadNote);
    // The surface pointer is null from here on, so its LoadLoss and LoadNote have to be read
    // above.
    image.Surface = std::move(surface);
    image.TransColor = transKey;
    image.SetsFrameTransColor = true;
    image.ReadLoss = std::move(options.ReadLoss);
    // A moved-from value is unspecified, so this makes sure the caller's options hold no loss; it
    // travels with the image alone.
    options.ReadLoss.clear();
    return image;
}

TLayerImage ReadPictureImage(const std::string& fileName, const std::string& type) {
    std::unique_ptr<TGraphic> graphic = CreateGraphicForExt(type);
    // The cast gives null both when no graphic was created and when its class is not a TDIB, so
    // one test refuses both.
    auto* dib = dynamic_cast<TDIB*>(graphic.get());
    if (dib == nullptr) RaiseUnknownFormat();
    dib->LoadFromFile(fileName);
    TLayerImage image;
    image.Surface = std::make_unique<TDIBSurface>();
    image.Surface->CopyFrom(*dib);
    if (auto* vell = dynamic_cast<TVellGraphic*>(dib)) {
        image.TransColor = vell->TransColor;
        image.NativeGraphic = true;
    } else if (image.Surface->BitCount == 32) {
        // Reached only by 32-bit pictures that are not TVellGraphic; those keep their surface as
        // copied and bring their own TransColor.
        SplitAlpha32(*image.Surface);
    }
    image.SetsFrameTransColor = true;
    return image;
}

void RegisterFileReaders() {
    RegisterFileTypeDetector(DetectImageType);
    SetTiffLibraryTextSource(
        [] { return LangManager ? LangManager->GetText("Message", "TiffLibraryMissing") : std::string(); });
    SetCodecTextSource([](const char* key) { return LangString("Message", key); });
    // Each lambda owns its type string, so a file is decoded by the type it was dispatched under,
    // whatever its name says.
    for (const char* type : CodecTypes)
        RegisterImageReader(type, [type = std::string(".") + type](const std::string& fileName,
                                                                   TSaveOption& options, bool pick) {
            return ReadCodecImage(fileName, type, options, pick);
        });
    RegisterNativeFormat();
    RegisterPngFormat();
    RegisterOldNativeFormat();
    RegisterUndoRecordIO();
    RegisterAviFormat();
    InitGIFCodec();
    RegisterFrameClipRecordIO();
    RegisterGifDocument();
    RegisterFrameExport();
    RegisterIconFormats();
    // Without a placeholder such a file would fall to the single-image route and open as nothing.
    for (const char* type : DocumentTypes)
        if (!HasDocumentReader(type))
            RegisterDocumentReader(type, [](TFrameList&, const std::string&, TSaveOption&,
                                            const TFrameLoadedEvent&, bool) { RaiseUnknownFormat(); });
}

void UnregisterFileReaders() {
    RegisterFileTypeDetector({});
    SetTiffLibraryTextSource(nullptr);
    SetCodecTextSource(nullptr);
    // An empty reader takes the place of each lambda registered for the same list.
    for (const char* type : CodecTypes)
        RegisterImageReader(type, {});
    UnregisterPngFormat();
    UnregisterIconFormats();
    DoneGIFCodec();
    UnregisterGifDocument();
    UnregisterFrameExport();
    LegacyNativeReader = nullptr;
}

} // namespace vell
