#pragma once
// Saving a whole document by the file type its extension names, without a window: the one path the
// document window, the command scripts and batch conversion write through.
//
//  - "vel": the native format, every frame and layer, with the options' compression type, level and
//    code (a code below 0 is the program-wide one, ScrambleCode).
//  - "gif", "ani", "avi": every frame, each as its composite. A document of more than 8 bits is
//    written as GIF from a copy reduced to 8 bits (visible layers merged, 255 colours, no dither); the
//    document itself is not changed (the window asks first and converts the document instead).
//  - every other type that has a frame writer in the file registry (png, bmp, dib, tga, tif, tiff,
//    jpg, jpeg, ico, cur): the frame params.FrameIndex alone, with alpha where the format holds it.
//
// Every file goes through a temporary file renamed over the target, so a failure leaves an existing
// file whole. Nothing here asks anything (the writers' own seams excepted: JPEG options with a
// quality below 0, the AVI compressor, the icon images to keep), makes backups, or changes the
// document's name or modified state: those belong to the caller.
//
// Threads: a worker may save a document no other thread touches, provided the seams it can reach
// are windowless there: the writers above, the message seam (the AVI writer reports its failures
// there) and the shell hooks OnProgress and OnStatusText (services/ShellHooks.h), through which the
// native, GIF, ANI and AVI writers report progress and which the editor points at its status bar.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "document/FileRegistry.h"
#include "platform/Exceptions.h"
#include "raster/SaveOption.h"

namespace vell {

class TDIBSurface;
class TFastLayerList;
class TFrame;
class TFrameList;

// The target's folder does not exist. what(): the language text Message/SaveFolderNotFound with the folder.
VELL_DECLARE_ERROR(ESaveFolderNotFound, EVellError);
// The target is read-only and replacing it was not confirmed. what(): Message/SaveReadOnly with the file.
VELL_DECLARE_ERROR(ESaveReadOnly, EVellError);
// Asked before a read-only file is replaced, with the question to put (Message/ConfirmReadOnlyOverwrite);
// true replaces it.
using TConfirmReadOnly = std::function<bool(const std::string& question)>;
// An unknown or unsaveable type raises EUnknownFormat (document/FileRegistry.h), whose what() names the
// type: the language text Message/CannotSaveType.

struct TSaveDocumentParams {
    // The frame that single-frame types write; clamped to the document.
    int32_t FrameIndex = 0;
    // ICO and CUR: 0 a new one-image file, 1 replace image options.ImageIndex of the existing file,
    // 2 add an image to the existing file.
    uint8_t IconMode = 0;
    // true (windowless callers): alpha is written where AlphaByDefault says, whatever the options' alpha
    // flags say. false (the window): the same until the user sets the flags in the save options
    // (options.AlphaChosen), then the options' flags.
    bool AlphaFromLayers = false;
    // Unset (scripts, batch conversion): a read-only target is refused with ESaveReadOnly.
    TConfirmReadOnly ConfirmReadOnly;
};

// How much the visible layers of the stack (floating ones aside) cover each pixel, 0 to 255, row by row,
// as the stack draws them: a layer's alpha where it is in effect, else full cover but on its transparent
// colour, each times the layer's opacity. Empty when no visible layer carries alpha.
std::vector<uint8_t> ShownCoverage(TFastLayerList& stack);
// A visible layer of the stack (floating ones aside) has its alpha on: what the save writes alpha for
// when the user has not said otherwise, and what the option dialogs' alpha box starts from.
bool ShowsAlpha(const TFastLayerList& stack);
// The same for any frame of doc.
bool AnyFrameShowsAlpha(const TFrameList& doc);

// Whether a save of frame as ext (as SaveTypeOf returns it) writes alpha where nobody chose: a visible
// layer shows its alpha, or the type is TGA or TIFF, which hold transparency as alpha (a TGA's key field
// is read by few), and the frame has a transparent colour. What scripts and batch conversion write, and
// what the window's save and its option dialogs start from.
bool AlphaByDefault(TFrame& frame, const std::string& ext);

// Whether image shows a pixel transparent: its alpha plane is below 255 somewhere, or a pixel has the
// raw value key (-1: none).
bool ShowsTransparentPixels(TDIBSurface& image, int32_t key);

// Whether some pixel of the frame shows nothing: its visible layers' alpha, or its transparent colour in
// its composite.
bool FrameShowsTransparency(TFrame& frame);
// Whether a file of the type (as SaveTypeOf returns it) holds transparency, written with alpha or without:
// BMP, DIB and TIFF only with it (a TGA without it marks its transparent colour), JPEG and AVI never.
bool TypeHoldsTransparency(const std::string& ext, bool alpha);

// What a file keeps of the transparency its frames show: all of it; none, the type cannot hold it
// (Dropped); or none, written without the alpha that would have held it (LeftOut: the alpha box of a
// type that holds transparency as alpha was unticked).
enum class TTransparencyLoss { None, Dropped, LeftOut };
// Of the file SaveDocument writes of doc with the same arguments: every path that saves (the export too)
// says a loss with TransparencyLossNote once the file is written.
TTransparencyLoss SaveTransparencyLoss(TFrameList& doc, const std::string& fileName, const std::string& ext,
                                       const TSaveOption& options, const TSaveDocumentParams& params = {});
// The loss of writing doc's frames as files of type ext (as SaveTypeOf returns it) with alpha or without.
TTransparencyLoss TypeTransparencyLoss(TFrameList& doc, const std::string& ext, bool alpha);
// The words every save path uses for a loss, after what names the file (Message/TransparencyDropped or
// Message/TransparencyLeftOut).
std::string TransparencyLossNote(TTransparencyLoss loss);
std::string TransparencyDroppedNote();

// The type a save writes: ext without its dot in lower case; when empty, fileName's extension; when
// that is empty too, "vel".
std::string SaveTypeOf(const std::string& ext, const std::string& fileName);

// Whether SaveDocument can write the type (ext as SaveTypeOf returns it).
bool CanSaveType(const std::string& ext);

// Whether the type keeps every frame of a document ("vel", "gif", "ani", "avi").
bool SavesEveryFrame(const std::string& ext);

// Raises what SaveDocument raises before writing: EUnknownFormat for a type it cannot write,
// ESaveFolderNotFound when fileName's folder does not exist, ENotRegularFile when fileName is a FIFO,
// a device or a folder, ESaveReadOnly for a read-only file without confirm. False when confirm said no.
// For callers that ask or back up first.
bool CheckSaveTarget(const std::string& fileName, const std::string& ext,
                     const TConfirmReadOnly& confirm = {});

// Whether doc is above 8 bits, its frames together show more colours than one GIF table holds (so that
// converting it to 8 bits recolours it), and SaveDocument still writes it as GIF with every colour they
// show: every frame fits a table of its own, or, optimised, what changes from frame to frame does.
bool GifKeepsColorsOnlyUnconverted(TFrameList& doc, bool optimized);

// Whether a GIF of doc is written from a reduced copy (doc is above 8 bits or some frame shows alpha).
bool GifNeedsReducedCopy(TFrameList& doc);
// Writes doc as a GIF file as SaveDocument does (the interlace flag, loop and comment from options): a
// document above 8 bits or with alpha reduced to a table per frame, exact where a frame fits one, the
// pixels it shows transparent kept transparent.
void SaveDocumentGif(TFrameList& doc, const std::string& fileName, bool optimized,
                     const TSaveOption& options);

// Writes doc to fileName as the type ext (with or without its dot, any case; empty: SaveTypeOf).
// fileName is used as it is: the caller adds an extension it wants. Composites of changed frames are
// rebuilt first. options supply JPEG quality (0: [Common] JpgQualty), progressive, GIF optimisation
// (when not Known: [Common] GifOptimized), interlace, comment and loop, TGA compression, the alpha flags,
// hot spot and native compression; what the writer used is stored back into options: GifOptimized,
// IcoAlpha (ANI), JpegQuality, Progressive, TgaRle and HotSpot.
//
// Raises, before anything is written, what CheckSaveTarget raises (with params.ConfirmReadOnly). The
// writers' own errors (EStreamError and others, std::bad_alloc)
// pass through. Returns false when nothing was written and there is nothing left to report: a read-only
// target or a writer's question was declined, or the AVI writer failed and has reported why itself.
bool SaveDocument(TFrameList& doc, const std::string& fileName, const std::string& ext, TSaveOption& options,
                  const TSaveDocumentParams& params = {});

} // namespace vell
