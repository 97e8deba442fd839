// The document window's fill routines besides a file and a blank image: the clipboard, a surface, a
// layer, a frame, a builder of the caller, many files as frames and a sheet cut into cells.
#include "document/CustomLayer.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameClipboard.h"
#include "document/FrameList.h"
#include "editor/pipelines/FrameFill.h"
#include "editor/pipelines/ImportCombined.h"
#include "editor/pipelines/ImportFiles.h"
#include "editor/shell/DocumentFile.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormEditSupport.h"
#include "editor/shell/FormMain.h"
#include "platform/Exceptions.h"
#include "services/MessageSeam.h"

#include <algorithm>
#include <new>

namespace vell {

using namespace formedit;

namespace {

std::string InvalidImageFormatMessage() {
    return LangOr("Message", "InvalidImageFormat", "Invalid image format");
}

std::string CannotLoadMessage() {
    return LangOr("Message", "CannotLoadImage", "Cannot load image");
}

// The reason a fill failed, for the box that says so.
std::string FailureText(const std::exception& e) {
    // Tested by type because the text of a bad_alloc is the library's own and not worded for the
    // user.
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
        return LangOr("Message", "OutOfMemory", "Out of memory");
    const std::string reason = e.what();
    // LoadFilesAsFrames and LoadSheetAsFrames take an empty string to mean that nothing failed, so
    // an exception without a text gets the general message.
    return reason.empty() ? CannotLoadMessage() : reason;
}

// An import's progress on the main window's status bar.
TImportProgress StatusProgress(TFormMain* main) {
    // The callback keeps only the pointer, so main must outlive the import. Without a main window
    // the progress is dropped.
    return [main](int32_t percent) {
        if (main != nullptr) main->Status().SetProgress(percent);
    };
}

} // namespace

void TFormEdit::LoadFailed(const std::string& message) {
    ShowMessageBox(message, MainCaption, miWarning);
    CloseUnasked();
}

// The panels let go before the document changes under them. The inner block ends the busy state
// before CommonTail, because DocumentChange drops most announcements while the main window is
// busy. A failure leaves as an exception, so CommonTail is not reached.
void TFormEdit::LoadFromClipboard() {
    if (FMain != nullptr) FMain->ReleasePanels(this);
    {
        TBusyScope busy(FMain);
        if (!FDocument->PasteDIBAsImage()) throw EVellError(InvalidImageFormatMessage());
        FDocument->GetFrameRaw(0)->Layers->Refresh();
    }
    CommonTail(true, TFillSource::Elsewhere);
}

void TFormEdit::LoadFramesFromClipboard() {
    if (FMain != nullptr) FMain->ReleasePanels(this);
    {
        TBusyScope busy(FMain);
        TFrameClipHeader header;
        // Frame 0 stays until the clipboard frames are in: nothing pasted, nothing deleted.
        if (FDocument->PasteFrames(1, header, true, true) <= 0 || FDocument->Count() < 2)
            throw EVellError(InvalidImageFormatMessage());
        // With one frame before and three pasted, the count goes from 1 to 4 and this brings it
        // down to 3, all from the clipboard. The count test above keeps the deletion from emptying
        // the document.
        FDocument->DeleteFrame(0);
        for (int32_t i = 0; i < FDocument->Count(); ++i)
            FDocument->GetFrameRaw(i)->Layers->Refresh();
    }
    CommonTail(true, TFillSource::Elsewhere);
}

void TFormEdit::LoadFromSurface(TDIBSurface& surface) {
    if (FMain != nullptr) FMain->ReleasePanels(this);
    {
        TBusyScope busy(FMain);
        // Cleared first, so that the frame added next is the only one.
        FDocument->Clear();
        FillFrameFromSurface(*FDocument->AddFrame(false), surface);
    }
    CommonTail(true, TFillSource::Elsewhere);
}

void TFormEdit::LoadFromBuilder(int32_t index, const TDocumentBuilder& builder) {
    if (FMain != nullptr) FMain->ReleasePanels(this);
    {
        TBusyScope busy(FMain);
        // The builder gets the window and fills its document itself; index is passed on unchanged.
        // With no builder the call is skipped, and the frame count alone decides whether there is
        // an image.
        if (builder) builder(this, index);
        if (FDocument->Count() == 0) throw EVellError(CannotLoadMessage());
        for (int32_t i = 0; i < FDocument->Count(); ++i)
            FDocument->GetFrameRaw(i)->Layers->Refresh();
    }
    CommonTail(true, TFillSource::Elsewhere);
}

void TFormEdit::LoadFromLayer(TCustomLayer& layer) {
    TDIBSurface* source = layer.GetSurface();
    // Checked before the panels are released and the document is cleared, so a refusal leaves the
    // window as it was.
    if (source == nullptr || source->GetEmpty()) throw EVellError(InvalidImageFormatMessage());
    if (FMain != nullptr) FMain->ReleasePanels(this);
    {
        TBusyScope busy(FMain);
        // The layer must not belong to this document: it and its surface are still read after the
        // clearing.
        FDocument->Clear();
        TFastLayerList& stack = *FDocument->AddFrame(false)->Layers;
        stack.SetSize(source->Width, source->Height, GetDIBColorDepth(*source));
        // The front() below needs a layer to exist, so one is added when the sized stack has none.
        if (KeptLayers(stack).empty()) stack.AddLayer(true, false);
        TakeColorTable(stack, *source);
        TFastLayer& target = *KeptLayers(stack).front();
        target.Assign(layer);
        // A float's place in its frame means nothing in an image of its own size.
        target.Left = 0;
        target.Top = 0;
        stack.Invalidate();
        stack.Refresh();
    }
    CommonTail(true, TFillSource::Elsewhere);
}

void TFormEdit::LoadFromFrame(TFrame& frame) {
    // A frame without kept layers is refused while the window still has its panels and its old
    // content.
    if (KeptLayers(*frame.Layers).empty()) throw EVellError(InvalidImageFormatMessage());
    if (FMain != nullptr) FMain->ReleasePanels(this);
    {
        TBusyScope busy(FMain);
        FDocument->Clear();
        TFrame* target = FDocument->AddFrame(false);
        target->Assign(frame);
        target->Layers->Refresh();
    }
    CommonTail(true, TFillSource::Elsewhere);
}

// hAlign and vAlign are cast unchecked, so they must hold values of TPlaceAlign.
bool TFormEdit::LoadFilesAsFrames(const std::vector<std::string>& names, int32_t hAlign, int32_t vAlign) {
    if (FMain != nullptr) FMain->ReleasePanels(this);
    std::string failure;
    {
        TBusyScope busy(FMain);
        try {
            ReadFilesAsFrames(*FDocument, names, static_cast<TPlaceAlign>(hAlign),
                              static_cast<TPlaceAlign>(vAlign), StatusProgress(FMain));
        } catch (const std::exception& e) {
            // Only noted here: the message box waits until the busy scope has ended and the
            // progress is back at 0.
            failure = FailureText(e);
            FDocument->AddFrame(false);
        }
    }
    if (FMain != nullptr) FMain->Status().SetProgress(0);
    if (!failure.empty()) {
        LoadFailed(failure);
        return false;
    }
    FDocument->Modified = false;
    CommonTail(false, TFillSource::Elsewhere);
    // The combined image takes the number the next untitled image will also get.
    FFile->SetFileName("Image" + std::to_string(TDocumentFile::UntitledCounter()));
    return true;
}

// A file name wins over the surface. With neither, the sheet stays without frames and takes the
// empty path.
bool TFormEdit::LoadSheetAsFrames(const std::string& fileName, TDIBSurface* surface, int32_t cellWidth,
                                  int32_t cellHeight) {
    if (FMain != nullptr) FMain->ReleasePanels(this);
    std::string failure;
    bool empty = false;
    try {
        // The sheet is read into a document of its own, so this window's document stays untouched
        // until the cut is known to be possible.
        TFrameList sheet;
        {
            TBusyScope busy(FMain);
            if (!fileName.empty()) {
                // The import choices come from the window's document, read before NewImage makes
                // it a new image.
                const TAviChoice avi{FDocument->AviImportMode, FDocument->AviStartFrame,
                                     FDocument->AviEndFrame, FDocument->AviRateFactor};
                ReadSheetFile(sheet, fileName, avi, StatusProgress(FMain));
            } else if (surface != nullptr) {
                FillFrameFromSurface(*sheet.AddFrame(false), *surface);
            }
        }
        if (sheet.Count() == 0) {
            empty = true;
        } else {
            // Refused before the window becomes an image of the cell's size.
            if (const std::string refusal = SheetCutRefusal(sheet, cellWidth, cellHeight); !refusal.empty())
                throw EImportError(refusal);
            // For a 128 by 64 sheet and 32 by 32 cells the window becomes a 32 by 32 image with
            // the sheet's depth, which the cut then fills.
            NewImage(cellWidth, cellHeight, sheet.GetBpp());
            TBusyScope busy(FMain);
            CutSheetIntoFrames(*FDocument, sheet, cellWidth, cellHeight);
        }
    } catch (const std::exception& e) {
        failure = FailureText(e);
    }
    if (FMain != nullptr) FMain->Status().SetProgress(0);
    if (!failure.empty() || empty) {
        // A failure before NewImage can find the document without frames, one during the cut may
        // not, hence the test.
        if (FDocument->Count() == 0) FDocument->AddFrame(false);
        if (!empty) {
            LoadFailed(failure);
        } else {
            // An empty sheet closes the window without a word, as an empty file does.
            CloseUnasked();
        }
        return false;
    }
    FDocument->Modified = false;
    CommonTail(false, TFillSource::Elsewhere);
    FFile->SetFileName("Image" + std::to_string(TDocumentFile::UntitledCounter()));
    return true;
}

} // namespace vell
