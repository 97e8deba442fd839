#pragma once
// Opening a file into a document: joins the file types to the document's file registry
// (document/FileRegistry.h). The detector types a file by its first bytes, then its extension; the
// raster codecs read single images (BMP, DIB, ICO, CUR, TGA, TIFF, JPEG); whole-document types
// (native, GIF, AVI, ANI) and other single-image types (PNG, plug-in formats) are read by the readers
// that register for them, and a type whose reader has not registered is refused with EUnknownFormat.
// GIF opens as a whole animation (formats/GifDocument.h); its single-image reader serves layer imports.
#include <cstdint>
#include <functional>
#include <string>

#include "document/FileRegistry.h"

namespace vell {

class TStream;

// Notes an open gives beside what it opened: images or pages of the file it left behind (a multi-image
// icon or cursor opens one image, a multi-page TIFF its first page, an animated cursor the first image of
// each step's cursor file). Readers give them only where the caller lets the user pick (pick), so a
// thumbnail or a batch read stays quiet. While a scope lives, the notes given on the thread that made it
// go to its sink (a command script writes them to its log); otherwise to the message box seam as
// information, which the window shows as it shows what an open lost.
using TOpenNoteSink = std::function<void(const std::string& note)>;
class TOpenNoteScope {
public:
    explicit TOpenNoteScope(TOpenNoteSink sink);
    ~TOpenNoteScope();
    TOpenNoteScope(const TOpenNoteScope&) = delete;
    TOpenNoteScope& operator=(const TOpenNoteScope&) = delete;

private:
    friend void GiveOpenNote(const std::string& note);
    TOpenNoteSink FSink;
    TOpenNoteScope* FOuter;
};
void GiveOpenNote(const std::string& note);
// The note for an open of the icon or cursor fileName that took image opened of total and left the rest;
// nothing is said when total is 1 or less.
void NoteImagesLeftBehind(const std::string& fileName, int32_t total, int32_t opened);
// The note for an open of the TIFF file fileName (in stream) that read its first page: the pages it left
// behind, and a chain of pages that loops, breaks or is cut short after its last page found.
void NoteTiffPages(const std::string& fileName, TStream& stream);

// Registers the detector, the codec image readers, the GIF codec and animated-GIF documents, the native
// reader (both generations), the PNG reader and frame writer, the AVI reader, the undo and frame-clipboard
// records, the single-frame writers, the ICO/CUR frame writers with PNG entries and the ANI reader
// (formats/IcoList.h), and a refusing placeholder for each
// whole-document type that has no reader yet (a reader registered later replaces it).
void RegisterFileReaders();
// Removes the detector, the codec readers, the PNG reader and writer and the native reader's hand-over of
// older files. Document readers stay: a placeholder cannot be told from a real reader that replaced it.
void UnregisterFileReaders();

// One image of a file of the given type (".bmp", ".dib", ".ico", ".cur", ".tga", ".tif", ".tiff",
// ".jpg", ".jpeg") through the raster codecs, chosen by the type rather than the file name. Icons
// take the setting IcoTransColor as their key and IcoTrans for alpha; the rest no key, alpha on.
TLayerImage ReadCodecImage(const std::string& fileName, const std::string& type, TSaveOption& options,
                           bool pick);
// One image through the graphic class the picture registry holds for the type (plug-in formats).
TLayerImage ReadPictureImage(const std::string& fileName, const std::string& type);

} // namespace vell
