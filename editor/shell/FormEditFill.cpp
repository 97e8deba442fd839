// The document window's fill routines besides a file and a blank image: the clipboard, a surface, a
// layer, a frame, a builder of the caller, many files as frames and a sheet cut into cells.
#include "document/CustomLayer.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameClipboard.h"
#include "document/FrameList.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormEditSupport.h"
#include "editor/shell/FormMain.h"
#include "platform/Exceptions.h"
#include "services/MessageSeam.h"

#include <QMdiSubWindow>

#include <algorithm>
#include <new>

namespace vell {

using namespace formedit;

namespace {

constexpr int64_t MaxPixelMemory = int64_t(4) << 30;

std::string InvalidImageFormatMessage() {
    return LangOr("Message", "InvalidImageFormat", "Invalid image format");
}

std::string CannotLoadMessage() {
    return LangOr("Message", "CannotLoadImage", "Cannot load image");
}

// The layers a document keeps (floating and text layers are not copied).
std::vector<TFastLayer*> KeptLayers(TFastLayerList& stack) {
    std::vector<TFastLayer*> layers;
    for (int32_t i = 0; i < stack.Count(); ++i)
        if (TCustomLayer* layer = stack.GetLayer(i);
            layer != nullptr && !layer->Temporary && layer->IsPixelLayer())
            layers.push_back(static_cast<TFastLayer*>(layer));
    return layers;
}

// A raw pixel value of from's depth as the nearest raw value of to's; -1 stays -1.
int32_t ConvertRawValue(int32_t value, const TDIBSurface& from, const TDIBSurface& to) {
    if (value < 0) return -1;
    if (GetDIBColorDepth(from) == GetDIBColorDepth(to)) return value;
    uint8_t red = 0, green = 0, blue = 0;
    from.PixelToRGB(static_cast<uint32_t>(value), red, green, blue, true);
    return static_cast<int32_t>(to.RGBToPixel(red, green, blue));
}

// The frame's layer count grown to count pixel layers; returns them bottom first.
std::vector<TFastLayer*> GrowLayers(TFastLayerList& stack, size_t count) {
    std::vector<TFastLayer*> layers = KeptLayers(stack);
    while (layers.size() < count) {
        stack.AddLayer(true, false);
        layers = KeptLayers(stack);
    }
    return layers;
}

void TakeColorTable(TFastLayerList& target, const TDIBSurface& source) {
    target.Composite->Surface->ColorTable = source.ColorTable;
    target.Composite->Surface->UpdatePalette();
    target.SpreadPalette();
}

// The values of a layer that travel with its pixels.
void CopyLayerValues(TFastLayer& target, TFastLayer& source, const TDIBSurface& sourceSurface) {
    target.TransColor = ConvertRawValue(source.TransColor, sourceSurface, *target.Surface);
    target.Name = source.Name;
    target.Visible = source.Visible;
    target.SetAlpha(source.GetAlpha());
    target.AlphaOn = source.AlphaOn;
}

} // namespace

void TFormEdit::FillFrameFromSurface(TFrame& frame, TDIBSurface& surface) {
    if (surface.GetEmpty() || surface.Width > 65535 || surface.Height > 65535)
        throw EVellError(InvalidImageFormatMessage());
    TFastLayerList& stack = *frame.Layers;
    stack.SetSize(surface.Width, surface.Height, std::min(24, GetDIBColorDepth(surface)));
    if (KeptLayers(stack).empty()) stack.AddLayer(true, false);
    TakeColorTable(stack, surface);
    TFastLayer& layer = *KeptLayers(stack).front();
    TDIBSurface& s = *layer.Surface;
    if (surface.BitCount == 32) {
        s.DrawConverted(0, 0, surface, -1);
        s.SetAlphaFrom32(surface);
        // Top bytes that are all 0, as many programs leave them, carry no alpha.
        KeepAlphaOrOpaque(s);
        layer.AlphaOn = true;
    } else {
        s.DrawWhole(0, 0, surface);
        if (surface.AlphaPlane) {
            s.CreateAlpha();
            s.AlphaPlane->DrawWhole(0, 0, *surface.AlphaPlane);
            layer.AlphaOn = true;
        } else {
            s.FreeAlpha();
            layer.AlphaOn = false;
        }
    }
    stack.Changed = true;
    stack.Refresh();
}

void TFormEdit::LoadFailed(const std::string& message) {
    ShowMessageBox(message, MainCaption, miWarning);
    // The ordinary close: nothing to ask for a document that never held anything.
    Document->Modified = false;
    if (QMdiSubWindow* sub = SubWindow()) sub->close();
}

void TFormEdit::LoadFromClipboard() {
    if (FMain != nullptr) FMain->ReleasePanels(this);
    {
        TBusyScope busy(FMain);
        if (!Document->PasteDIBAsImage()) throw EVellError(InvalidImageFormatMessage());
        Document->GetFrameRaw(0)->Layers->Refresh();
    }
    CommonTail(true);
}

void TFormEdit::LoadFramesFromClipboard() {
    if (FMain != nullptr) FMain->ReleasePanels(this);
    {
        TBusyScope busy(FMain);
        TFrameClipHeader header;
        // Frame 0 stays until the clipboard frames are in: nothing pasted, nothing deleted.
        if (Document->PasteFrames(1, header, true, true) <= 0 || Document->Count() < 2)
            throw EVellError(InvalidImageFormatMessage());
        Document->DeleteFrame(0);
        for (int32_t i = 0; i < Document->Count(); ++i)
            Document->GetFrameRaw(i)->Layers->Refresh();
    }
    CommonTail(true);
}

void TFormEdit::LoadFromSurface(TDIBSurface& surface) {
    if (FMain != nullptr) FMain->ReleasePanels(this);
    {
        TBusyScope busy(FMain);
        Document->Clear();
        FillFrameFromSurface(*Document->AddFrame(false), surface);
    }
    CommonTail(true);
}

void TFormEdit::LoadFromBuilder(int32_t index, const TDocumentBuilder& builder) {
    if (FMain != nullptr) FMain->ReleasePanels(this);
    {
        TBusyScope busy(FMain);
        if (builder) builder(this, index);
        if (Document->Count() == 0) throw EVellError(CannotLoadMessage());
        for (int32_t i = 0; i < Document->Count(); ++i)
            Document->GetFrameRaw(i)->Layers->Refresh();
    }
    CommonTail(true);
}

void TFormEdit::LoadFromLayer(TCustomLayer& layer) {
    TDIBSurface* source = layer.GetSurface();
    if (source == nullptr || source->GetEmpty()) throw EVellError(InvalidImageFormatMessage());
    if (FMain != nullptr) FMain->ReleasePanels(this);
    {
        TBusyScope busy(FMain);
        Document->Clear();
        TFastLayerList& stack = *Document->AddFrame(false)->Layers;
        stack.SetSize(source->Width, source->Height, GetDIBColorDepth(*source));
        if (KeptLayers(stack).empty()) stack.AddLayer(true, false);
        TakeColorTable(stack, *source);
        TFastLayer& target = *KeptLayers(stack).front();
        target.Assign(layer);
        // A float's place in its frame means nothing in an image of its own size.
        target.Left = 0;
        target.Top = 0;
        stack.Changed = true;
        stack.Refresh();
    }
    CommonTail(true);
}

void TFormEdit::LoadFromFrame(TFrame& frame) {
    if (KeptLayers(*frame.Layers).empty()) throw EVellError(InvalidImageFormatMessage());
    if (FMain != nullptr) FMain->ReleasePanels(this);
    {
        TBusyScope busy(FMain);
        Document->Clear();
        TFrame* target = Document->AddFrame(false);
        target->Assign(frame);
        target->Layers->Refresh();
    }
    CommonTail(true);
}

bool TFormEdit::LoadFilesAsFrames(const std::vector<std::string>& names, int32_t hAlign, int32_t vAlign) {
    if (FMain != nullptr) FMain->ReleasePanels(this);
    const auto progress = [this](TFrameList&, int32_t done, int32_t total) {
        if (FMain != nullptr && total > 0) FMain->Status().SetProgress(int32_t(int64_t(done) * 100 / total));
    };
    std::string failure;
    {
        TBusyScope busy(FMain);
        try {
            if (names.empty()) throw EVellError(CannotLoadMessage());
            // Every read sees the same options; the chooser of multi-image files is not asked, as
            // each file is read twice.
            TSaveOption options;
            int32_t maxWidth = 0, maxHeight = 0, maxDepth = 0;
            int64_t totalFrames = 0;
            for (size_t i = 0; i < names.size(); ++i) {
                TFrameList source;
                source.LoadFromFile(names[i], options, progress, false, true);
                if (source.Count() == 0) throw EVellError(CannotLoadMessage());
                TFastLayerList& first = *source.GetFrameRaw(0)->Layers;
                maxWidth = std::max(maxWidth, first.GetWidth());
                maxHeight = std::max(maxHeight, first.GetHeight());
                maxDepth = std::max(maxDepth, source.GetBpp());
                totalFrames += source.Count();
                if (i == 0) Document->AssignFrom(source, false);
            }
            // Every frame takes the largest size: the whole image is held to the limit of one file.
            if (int64_t(maxWidth) * maxHeight * std::max(maxDepth, 8) / 8 * totalFrames > MaxPixelMemory)
                throw EVellError(LangOr("Message", "InvalidImageSize", "Invalid image size"));
            Document->Clear();
            Document->AddFrame(false)->Layers->SetSize(maxWidth, maxHeight, maxDepth);
            Document->SetSyncPal(false);

            int32_t frameCount = 0;
            for (const std::string& name : names) {
                TFrameList source;
                source.LoadFromFile(name, options, progress, false, true);
                for (int32_t f = 0; f < source.Count(); ++f) {
                    TFrame& from = *source.GetFrameRaw(f);
                    TFrame& to = frameCount == 0 ? *Document->GetFrameRaw(0) : *Document->AddFrame(false);
                    ++frameCount;
                    TFastLayerList& target = *to.Layers;
                    TakeColorTable(target, *from.Layers->Composite->Surface);
                    const std::vector<TFastLayer*> sourceLayers = KeptLayers(*from.Layers);
                    const std::vector<TFastLayer*> targetLayers = GrowLayers(target, sourceLayers.size());
                    for (size_t k = 0; k < sourceLayers.size(); ++k) {
                        TFastLayer& sl = *sourceLayers[k];
                        TFastLayer& tl = *targetLayers[k];
                        TDIBSurface& ss = *sl.Surface;
                        TDIBSurface& ts = *tl.Surface;
                        const int32_t dx = hAlign == 1   ? maxWidth - ss.Width
                                           : hAlign == 4 ? (maxWidth - ss.Width) / 2
                                                         : 0;
                        const int32_t dy = vAlign == 3   ? maxHeight - ss.Height
                                           : vAlign == 4 ? (maxHeight - ss.Height) / 2
                                                         : 0;
                        // What the smaller image leaves uncovered stays transparent or background.
                        const int32_t trans = ConvertRawValue(sl.TransColor, ss, ts);
                        ts.FillRect(ts.GetBounds(),
                                    trans >= 0 ? uint32_t(trans) : ts.ColorToPixel(Document->BGColor));
                        // Files of another depth are converted colour by colour, never copied raw.
                        if (GetDIBColorDepth(ss) == GetDIBColorDepth(ts))
                            ts.DrawWhole(dx, dy, ss);
                        else
                            ts.DrawConverted(dx, dy, ss, -1);
                        if (ss.AlphaPlane) {
                            ts.CreateAlpha();
                            ts.FillAlphaRect(ts.GetBounds(), 0);
                            ts.AlphaPlane->DrawWhole(dx, dy, *ss.AlphaPlane);
                        } else {
                            ts.FreeAlpha();
                        }
                        CopyLayerValues(tl, sl, ss);
                    }
                    to.Name = from.Name;
                    to.Delay = from.Delay;
                    to.Disposal = from.Disposal;
                    to.TransColor = ConvertRawValue(from.TransColor, *from.Layers->Composite->Surface,
                                                    *target.Composite->Surface);
                    target.Changed = true;
                    target.Refresh();
                }
            }
            if (Document->Count() == 0 || frameCount == 0) throw EVellError(CannotLoadMessage());
        } catch (const std::bad_alloc&) {
            failure = LangOr("Message", "OutOfMemory", "Out of memory");
        } catch (const std::exception& e) {
            failure = e.what();
            if (failure.empty()) failure = CannotLoadMessage();
        }
        if (!failure.empty()) {
            Document->Clear();
            Document->AddFrame(false);
        }
    }
    if (FMain != nullptr) FMain->Status().SetProgress(0);
    if (!failure.empty()) {
        LoadFailed(failure);
        return false;
    }
    Document->Modified = false;
    CommonTail(false);
    // The combined image takes the number the next untitled image will also get.
    SetFileName("Image" + std::to_string(UntitledCounter));
    return true;
}

bool TFormEdit::LoadSheetAsFrames(const std::string& fileName, TDIBSurface* surface, int32_t cellWidth,
                                  int32_t cellHeight) {
    // A cell of no size would never move on through the sheet.
    if (cellWidth <= 0 || cellHeight <= 0) {
        LoadFailed(LangOr("Message", "InvalidCellSize", "Invalid cell size"));
        return false;
    }
    if (FMain != nullptr) FMain->ReleasePanels(this);
    std::string failure;
    bool empty = false;
    try {
        TFrameList sheet;
        {
            TBusyScope busy(FMain);
            if (!fileName.empty()) {
                sheet.AviImportMode = Document->AviImportMode;
                sheet.AviStartFrame = Document->AviStartFrame;
                sheet.AviEndFrame = Document->AviEndFrame;
                sheet.AviRateFactor = Document->AviRateFactor;
                TSaveOption options;
                sheet.LoadFromFile(
                    fileName, options,
                    [this](TFrameList&, int32_t done, int32_t total) {
                        if (FMain != nullptr && total > 0)
                            FMain->Status().SetProgress(int32_t(int64_t(done) * 100 / total));
                    },
                    true, true);
            } else if (surface != nullptr) {
                FillFrameFromSurface(*sheet.AddFrame(false), *surface);
            }
        }
        if (sheet.Count() == 0) {
            empty = true;
        } else {
            TFastLayerList& from = *sheet.GetFrameRaw(0)->Layers;
            TFrame& fromFrame = *sheet.GetFrameRaw(0);
            NewImage(cellWidth, cellHeight, sheet.GetBpp());
            TBusyScope busy(FMain);
            const std::vector<TFastLayer*> sourceLayers = KeptLayers(from);
            int32_t i = 0;
            for (int64_t top = 0; top + cellHeight <= from.GetHeight(); top += cellHeight) {
                for (int64_t left = 0; left + cellWidth <= from.GetWidth(); left += cellWidth) {
                    TFrame& to =
                        i < Document->Count() ? *Document->GetFrameRaw(i) : *Document->AddFrame(false);
                    TFastLayerList& target = *to.Layers;
                    TakeColorTable(target, *from.Composite->Surface);
                    const std::vector<TFastLayer*> targetLayers = GrowLayers(target, sourceLayers.size());
                    const TRect cell{int32_t(left), int32_t(top), int32_t(left + cellWidth),
                                     int32_t(top + cellHeight)};
                    for (size_t k = 0; k < sourceLayers.size(); ++k) {
                        TFastLayer& sl = *sourceLayers[k];
                        TDIBSurface& ss = *sl.Surface;
                        TDIBSurface& ts = *targetLayers[k]->Surface;
                        ts.DrawRect(0, 0, cell, ss);
                        if (ss.AlphaPlane) {
                            ts.CreateAlpha();
                            ts.AlphaPlane->DrawRect(0, 0, cell, *ss.AlphaPlane);
                        } else {
                            ts.FreeAlpha();
                        }
                        CopyLayerValues(*targetLayers[k], sl, ss);
                    }
                    to.Name = "Frame" + std::to_string(i + 1);
                    to.Delay = fromFrame.Delay;
                    to.Disposal = fromFrame.Disposal;
                    to.TransColor = fromFrame.TransColor;
                    target.Changed = true;
                    target.Refresh();
                    ++i;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        failure = LangOr("Message", "OutOfMemory", "Out of memory");
    } catch (const std::exception& e) {
        failure = e.what();
        if (failure.empty()) failure = CannotLoadMessage();
    }
    if (FMain != nullptr) FMain->Status().SetProgress(0);
    if (!failure.empty() || empty) {
        if (Document->Count() == 0) Document->AddFrame(false);
        if (!empty) {
            LoadFailed(failure);
        } else {
            // An empty sheet closes the window without a word, as an empty file does.
            Document->Modified = false;
            if (QMdiSubWindow* sub = SubWindow()) sub->close();
        }
        return false;
    }
    Document->Modified = false;
    CommonTail(false);
    SetFileName("Image" + std::to_string(UntitledCounter));
    return true;
}

} // namespace vell
