#pragma once
// Where the document model reaches the file readers and writers without depending on them: the
// formats layer registers its type detector, whole-document readers, single-image readers and
// single-frame writers at start-up, and the document calls them by file type. A type with nothing
// registered is refused with EUnknownFormat. Thread-safe: the browser's loader thread reads through
// it while the main thread may register.
//
// Types are keyed by extension without regard to ASCII case, with or without its "." or "*."
// (".png", "png" and "*.PNG" name the same type).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Geometry.h"
#include "raster/DIBSurface.h"

namespace vell {

class TFrame;
class TFrameList;
struct TSaveOption;

// A file type nothing can read or write (yet). The message is the language text Message/UnknownFormat,
// "Unknown format" when no language is loaded.
VELL_DECLARE_ERROR(EUnknownFormat, EVellError);

std::string UnknownFormatMessage();
[[noreturn]] void RaiseUnknownFormat();

// Called by whole-document readers after each frame: the document, the frame index and the frame
// count the file announces.
using TFrameLoadedEvent = std::function<void(TFrameList& doc, int32_t frameIndex, int32_t frameCount)>;

// The options of a single-frame save besides the file name and extension, in the writer's order.
struct TFrameSaveParams {
    // Below 0: ask with the JPEG options dialog.
    int32_t JpegQuality = -1;
    bool Progressive = false;
    bool TgaRle = false;
    bool GifInterlaced = false;
    std::string GifComment;
    // Background colour of a one-frame native document.
    int32_t BGColor = 0xFFFFFF;
    // ICO/CUR: 0 a one-image file, 1 replace image ImageIndex of an existing file, 2 add an image.
    uint8_t IconMode = 0;
    // In and out: the ICO/CUR image written; 0 after any other single-image format.
    int32_t ImageIndex = 0;
    bool Alpha = false;
    TPoint HotSpot{};
    uint8_t CompType = 0;
    uint8_t CompLevel = 0;
    int32_t Code = 0;
};

// One image read for a layer. The reader has done the format's own conversions, so the layer
// loader takes it as it is.
struct TLayerImage {
    // The image at the depth the new layer takes (a 32-bit picture arrives as 24 bits with its top
    // bytes in the alpha plane); an alpha plane means the file carried alpha (AlphaOn follows).
    std::unique_ptr<TDIBSurface> Surface;
    // The file's transparent colour as a raw pixel value of Surface, -1 none.
    int32_t TransColor = -1;
    // The route sets the frame's transparent colour from TransColor (native, PNG and surface routes).
    bool SetsFrameTransColor = false;
    // Set for the native graphic: the LoadAlpha setting adds no alpha plane to it.
    bool NativeGraphic = false;
    // A colour value the document's background takes (PNG background chunk), -1 none.
    int32_t BGColor = -1;
    // What of the file could not be read (see TFrameList::ReadLoss); empty when it was read whole.
    std::string ReadLoss;
};

// Returns the type of a file as an extension with its dot, lower case ("" when unknown).
using TFileTypeDetector = std::function<std::string(const std::string& fileName)>;
// Replaces the document by the file's contents.
using TDocumentReader = std::function<void(TFrameList& doc, const std::string& fileName, TSaveOption& options,
                                           const TFrameLoadedEvent& onFrame, bool pick)>;
// Reads one image of the file (pick: the caller allows a chooser in multi-image files).
using TImageReader = std::function<TLayerImage(const std::string& fileName, TSaveOption& options, bool pick)>;
// Writes one frame; false when nothing was written (a dialog was cancelled).
using TFrameWriter = std::function<bool(TFrame& frame, const std::string& fileName, const std::string& ext,
                                        TFrameSaveParams& params)>;

// The key a type is stored under: lower case, without "*" and ".".
std::string NormalizeFileTypeKey(const std::string& ext);

// An empty function removes the registration.
void RegisterFileTypeDetector(TFileTypeDetector detector);
void RegisterDocumentReader(const std::string& ext, TDocumentReader reader);
void RegisterImageReader(const std::string& ext, TImageReader reader);
void RegisterFrameWriter(const std::string& ext, TFrameWriter writer);
// Removes every registration (shut-down, tests).
void ClearFileRegistry();

bool HasDocumentReader(const std::string& ext);
bool HasImageReader(const std::string& ext);
bool HasFrameWriter(const std::string& ext);

// The registered detector's answer; without one the file name's extension, lower case, with its dot.
std::string DetectFileType(const std::string& fileName);

// Each raises EUnknownFormat when nothing is registered for ext; the reader's or writer's own
// exceptions pass through.
void ReadDocumentFile(const std::string& ext, TFrameList& doc, const std::string& fileName,
                      TSaveOption& options, const TFrameLoadedEvent& onFrame, bool pick);
TLayerImage ReadImageFile(const std::string& ext, const std::string& fileName, TSaveOption& options,
                          bool pick);
bool WriteFrameFile(TFrame& frame, const std::string& fileName, const std::string& ext,
                    TFrameSaveParams& params);

// The extensions a single frame can be saved as ("vel", "bmp", "dib", "ico", "cur", "tga", "tif",
// "tiff", "jpg", "jpeg", "gif", "png"): a save to one of these without a writer is refused, any other
// extension simply writes nothing.
bool IsFrameSaveType(const std::string& ext);

} // namespace vell
