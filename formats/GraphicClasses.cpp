/*
 * Fills the picture registry with a factory for each extension in one table, and implements
 * several of the graphic classes those factories create. Most loaders decode into a temporary
 * surface or document and then pass the first image through an in-memory BMP into themselves; the
 * native format renders its first frame straight into itself instead. Start and end walk the same
 * table, so what one registers the other removes. The ANI reader is a replaceable hook, so it is
 * read and set under a mutex.
 */
#include "formats/GraphicClasses.h"

#include <mutex>

#include "document/FastLayerList.h"
#include "document/FileRegistry.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/TextLayer.h"
#include "formats/FileTypes.h"
#include "formats/NativeFormat.h"
#include "formats/OpenDispatcher.h"
#include "formats/PictureRegistry.h"
#include "formats/Png.h"
#include "platform/Stream.h"
#include "raster/JpegCodec.h"
#include "raster/SaveOption.h"
#include "services/Settings.h"
#include "services/SysUtils.h"

namespace vell {

namespace {

std::mutex LinkLock;
TAniImagesReader AniImagesReader;

// Copies the hook under the lock and lets the caller run the copy after the lock is released. A
// long read therefore does not block SetAniImagesReader, and replacing the hook meanwhile does not
// destroy the function being run.
template <typename T> T GetLink(const T& link) {
    std::lock_guard<std::mutex> guard(LinkLock);
    return link;
}

// The graphic takes the reader's image the way every class here does: as a BMP image.
void LoadThroughBmp(TDIB& target, TDIB& source) {
    TMemoryStream bmp;
    source.SaveToStream(bmp);
    // Loading has to begin at the first byte just written.
    bmp.SetPosition(0);
    target.Clear();
    // The BMP reader itself, not the class's own format.
    target.TDIB::LoadFromStream(bmp);
}

std::unique_ptr<TDIBSurface> NewScratchSurface() {
    auto surface = std::make_unique<TDIBSurface>();
    surface->SetSwappable(false);
    return surface;
}

template <typename T> std::unique_ptr<TGraphic> Make() {
    return std::make_unique<T>();
}

// For classes whose constructors are not relied on to switch swapping off; the ones implemented
// below do so themselves.
template <typename T> std::unique_ptr<TGraphic> MakeUnswapped() {
    auto dib = std::make_unique<T>();
    dib->SetSwappable(false);
    return dib;
}

struct TClassEntry {
    const char* Ext;
    const char* Description;
    TGraphicFactory Factory;
};

const std::vector<TClassEntry>& ClassTable() {
    static const std::vector<TClassEntry> table = {
        {"vel", "Vell", Make<TVellGraphic>},
        {"avi", "AVI", Make<TAVIGraphic>},
        {"tga", "TGA", Make<TTgaGraphic>},
        {"ico", "ICON", Make<TIcoGraphic>},
        {"cur", "Cursor", Make<TCurGraphic>},
        {"ani", "Animated Cursor", Make<TAniGraphic>},
        {"dib", "Device Independent Bitmap", MakeUnswapped<TDIB>},
        {"bmp", "Bitmap", MakeUnswapped<TDIB>},
        {"jpg", "JPEG Image", MakeUnswapped<TJpegGraphic>},
        {"jpeg", "JPEG Image", MakeUnswapped<TJpegGraphic>},
        {"tif", "TIFF", Make<TTiffGraphic>},
        {"tiff", "TIFF", Make<TTiffGraphic>},
        {"png", "PNG Format", Make<TGLDPNG>},
    };
    return table;
}

} // namespace

void SetAniImagesReader(TAniImagesReader reader) {
    std::lock_guard<std::mutex> guard(LinkLock);
    AniImagesReader = std::move(reader);
}

TTgaGraphic::TTgaGraphic() {
    SetSwappable(false);
}

void TTgaGraphic::LoadFromStream(TStream& stream) {
    auto surface = NewScratchSurface();
    // Of what the reader hands back, only the pixels and ReadLoss are kept; key ends with this
    // call.
    int32_t key = -1;
    TSaveOption options;
    surface->LoadTGA(stream, key, options, false);
    LoadThroughBmp(*this, *surface);
    LoadLoss = options.ReadLoss;
}

TIcoGraphic::TIcoGraphic() {
    SetSwappable(false);
}

void TIcoGraphic::LoadFromStream(TStream& stream) {
    auto surface = NewScratchSurface();
    int32_t key = AppSettings.IcoTransColor;
    bool wasAlpha32 = false;
    TSaveOption options;
    // IsCursor is virtual, so TCurGraphic shares this whole loader and changes just this argument.
    surface->LoadIcon(stream, IsCursor(), false, key, false, wasAlpha32, options);
    LoadThroughBmp(*this, *surface);
    LoadLoss = options.ReadLoss;
}

TAniGraphic::TAniGraphic() {
    SetSwappable(false);
}

void TAniGraphic::LoadFromStream(TStream& stream) {
    // Reset before anything can throw, so a failed load does not leave the count of an earlier
    // file.
    ImageCount = 0;
    const TAniImagesReader reader = GetLink(AniImagesReader);
    if (!reader) RaiseUnknownFormat();
    auto first = NewScratchSurface();
    ImageCount = reader(stream, *first);
    if (ImageCount > 0 && !first->GetEmpty()) LoadThroughBmp(*this, *first);
}

TAVIGraphic::TAVIGraphic() {
    SetSwappable(false);
}

void TAVIGraphic::LoadFromFile(const std::string& fileName) {
    FrameCount = 0;
    TFrameList doc;
    doc.AviImportMode = 1;
    TSaveOption options;
    int32_t announced = -1;
    // Each event overwrites the number, so the last one counts; -1 survives only when no event
    // came.
    auto onFrame = [&announced](TFrameList&, int32_t, int32_t frameCount) { announced = frameCount; };
    ReadDocumentFile("avi", doc, fileName, options, onFrame, false);
    // An announced 120 is reported as 120 even if doc holds a single frame; with no event the
    // frames actually read are counted.
    FrameCount = announced >= 0 ? announced : doc.Count();
    TFrame* frame = doc.GetFrameRaw(0);
    if (frame == nullptr || frame->Layers->Count() == 0) return;
    TCustomLayer* layer = frame->Layers->GetLayer(0);
    // The surface belongs to doc, which dies with this call, so its pixels must be copied here.
    if (TDIBSurface* surface = layer->GetSurface()) LoadThroughBmp(*this, *surface);
}

TTiffGraphic::TTiffGraphic() {
    SetSwappable(false);
}

void TTiffGraphic::LoadFromStream(TStream& stream) {
    auto surface = NewScratchSurface();
    TSaveOption options;
    surface->LoadTIFF(stream, options);
    LoadThroughBmp(*this, *surface);
    LoadLoss = options.ReadLoss;
}

TVellGraphic::TVellGraphic() {
    SetSwappable(false);
}

void TVellGraphic::LoadFromStream(TStream& stream) {
    TFrameList doc;
    // Only the first frame is decoded, so the count comes from the load result and not from
    // doc.Count().
    FrameCount = LoadNativeFromStream(doc, stream, {}, true).FrameCount;
    TFrame* frame = doc.GetFrameRaw(0);
    if (frame == nullptr) return;
    TransColor = frame->TransColor;
    Bpp = doc.GetBpp();
    frame->Layers->Refresh();
    frame->RenderTo(*this);
}

void InitGraphicClasses() {
    GetTrueTypeFontNames(FontNameList, true, true);
    // Text layers measure installed fonts exactly.
    TextLayerFontList = &FontNameList;
    for (const TClassEntry& entry : ClassTable())
        RegisterFileFormat(entry.Ext, entry.Description, entry.Factory);
    RegisterFileReaders();
}

void DoneGraphicClasses() {
    // The pointer goes first, so text layers do not reach the list while it is being emptied.
    TextLayerFontList = nullptr;
    FontNameList.clear();
    for (const TClassEntry& entry : ClassTable())
        UnregisterFileFormat(entry.Ext);
    SusiePlugInMask.clear();
    UnregisterFileReaders();
}

} // namespace vell
