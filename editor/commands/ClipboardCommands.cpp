// The clipboard commands: copy (plain and 32-bit), cut, paste as a float, copy of the shown image,
// duplicate of the selected pixels, import of a file as a float, and the frames' copy, cut, paste and
// merge.
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameClipboard.h"
#include "document/FrameList.h"
#include "document/LayerClipBlock.h"
#include "document/LayerKeys.h"
#include "document/SelectLayer.h"
#include "document/UndoSteps.h"
#include "editor/commands/CommandGroups.h"
#include "editor/commands/EditCommands.h"
#include "editor/commands/FileCommandParts.h"
#include "editor/commands/LayerCommandSupport.h"
#include "editor/dialogs/FormFileDialog.h"
#include "editor/shell/CanvasView.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/EditGuards.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/TextSession.h"
#include "editor/shell/ToolDriver.h"
#include "editor/shell/ToolSettings.h"
#include "platform/Clipboard.h"
#include "platform/Geometry.h"
#include "services/ActionKeys.h"
#include "services/Geometry.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"

#include <algorithm>

namespace vell {

namespace {

using namespace layercmd;

std::unique_ptr<TDIBSurface> Scratch() {
    auto s = std::make_unique<TDIBSurface>();
    s->SetSwappable(false);
    return s;
}

TCustomLayer* CurrentLayer(const TCommandContext& c) {
    return c.Layers != nullptr ? c.Layers->GetRealLayer(c.LayerIndex) : nullptr;
}

std::string ActionCaption(const char* key) {
    return LangManager ? LangManager->GetActionCaption(IndexOfActionKey(key)) : std::string(key);
}

// The image pixel at the top left of the visible canvas.
TPoint VisibleTopLeft(const TDocumentWindow& window) {
    const TPoint p = window.View().ClientToImage(QPoint(0, 0));
    return TPoint{std::max(p.X, 0), std::max(p.Y, 0)};
}

// The rectangle-selection tool becomes current, as before every paste.
void PrepareForFloat(const TCommandContext& c) {
    c.Window->Text().CloseDialog(true);
    c.Main->Tools().SetTool(dtSelRect);
}

bool RefusedLocked(const TCommandContext& c) {
    const TCustomLayer* layer = CurrentLayer(c);
    if (layer == nullptr) return true;
    if (layer->Lock == lkLocked) {
        ShowMessageBox(LangString("Message", "LayerLocked"), MainCaption, miInformation);
        return true;
    }
    return CheckLayerInvisible(c, true, false);
}

// Where a layer without alpha shows over s (inside its shape, and not its transparent colour), s's alpha
// becomes opaque: the layer turned and scaled into work surfaces as DrawSource draws it.
void MarkShownOpaque(TDIBSurface& s, TCustomLayer& layer, const TRect& dest, int32_t width, int32_t height,
                     double angle) {
    TDIBSurface& source = *layer.GetSurface();
    auto shape = Scratch();
    shape->SetSize(s.Width, s.Height, 1);
    shape->FillRect(shape->GetBounds(), 0);
    if (layer.Mask)
        shape->DrawRotated(dest, width, height, *layer.Mask, nullptr, 0, angle, 255, false);
    else
        shape->FillRect(dest, 1);
    auto drawn = Scratch();
    drawn->SetSize(s.Width, s.Height, source.BitCount);
    drawn->ColorTable = source.ColorTable;
    drawn->UpdatePalette();
    drawn->DrawRotated(dest, width, height, source, nullptr, -1, angle, 255, false);
    const std::vector<int32_t> keys = KeysShownBy(layer, layer);
    UniteKeys(*drawn, keys);
    drawn->SetAlphaFromColorKey(keys.empty() ? -1 : keys.front());
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; ++x)
            if (shape->GetPixel(x, y) != 0 && drawn->AlphaPlane->GetPixel(x, y) != 0)
                s.AlphaPlane->SetPixel(x, y, 255);
}

// One source of a copy drawn into the picture s and the shape m. dest is where the source lands
// (turned by angle, scaled to width x height); keyed: the source's transparent colour is skipped;
// markShown: one of several sources, whose shown pixels make a picture with alpha opaque.
void DrawSource(TDIBSurface& s, TDIBSurface& m, TCustomLayer& layer, const TRect& dest, int32_t width,
                int32_t height, double angle, bool keyed, bool smooth, bool withShape, bool markShown) {
    TDIBSurface& source = *layer.GetSurface();
    TDIB* mask = layer.Mask.get();
    if (withShape) {
        if (mask != nullptr)
            m.DrawRotated(dest, width, height, *mask, nullptr, 0, angle, 255, false);
        else
            m.FillRect(dest, 1);
    }
    if (layer.HasAlpha() && s.BitCount >= 15) {
        if (!s.AlphaPlane) {
            s.CreateAlpha();
            s.ClearAlpha();
        }
        s.DrawRotatedAlpha(dest, width, height, source, mask, angle, smooth, nullptr, true);
        return;
    }
    const int32_t opacity = std::clamp(layer.GetAlpha(), 0, 255);
    s.DrawRotated(dest, width, height, source, mask, keyed ? KeyShownBy(layer) : -1, angle,
                  keyed ? opacity : 255, smooth);
    if (markShown && s.AlphaPlane) MarkShownOpaque(s, layer, dest, width, height, angle);
}

// Copy and Copy (32bpp): the selected pixels as they show (turned and scaled like the float), else the
// current layer, with the copied shape and the layer's properties.
void actEditCopyExecute(const TCommandContext& c) {
    TFastLayerList& stack = *c.Layers;
    TDocumentWindow& window = *c.Window;
    TCustomLayer* current = CurrentLayer(c);
    if (current == nullptr || current->GetSurface() == nullptr) return;
    const bool as32 = c.Id == TActionId::actEditCopy32;
    const int32_t depth = stack.GetBpp();
    auto s = Scratch();
    auto m = Scratch();
    bool lifted = false;
    const bool selected = stack.SelectionActive;
    double angle = 0;
    if (selected) {
        if (!stack.HasTemporaryLayer()) {
            stack.LiftSelection(stack.RealToIndex(c.LayerIndex), AppSettings.UseSecondColor, false, true,
                                LiftFillValue(*c.Main));
            lifted = true;
        }
        TRect r = stack.Selection->Bounds;
        window.SetPastePos(TPoint{r.Left, r.Top});
        angle = stack.Selection->Angle;
        RotateRectBounds(r, angle);
        s->SetSize(r.Width(), r.Height(), depth);
    } else {
        s->SetSize(current->GetSurface()->Width, current->GetSurface()->Height, depth);
        window.SetPastePos(TPoint{0, 0});
    }
    try {
        s->ColorTable = current->GetSurface()->ColorTable;
        s->UpdatePalette();
        m->SetSize(s->Width, s->Height, 1);
        m->FillRect(m->GetBounds(), 0);
        s->FillRect(s->GetBounds(), stack.BackgroundPixel());
        // Copy (32bpp) gives a 32-bit picture at every depth: its alpha plane starts transparent.
        if (as32) {
            s->CreateAlpha();
            s->ClearAlpha();
        }

        std::vector<TCustomLayer*> sources;
        if (selected) {
            for (int32_t i = 0; i < stack.Count(); ++i)
                if (TCustomLayer* layer = stack.GetLayer(i); layer->Temporary && layer->IsPixelLayer())
                    sources.push_back(layer);
        } else {
            sources.push_back(current);
        }
        const TRect dest{0, 0, s->Width, s->Height};
        // The bottom source of a single layer (or of all layers when the composite fills no background)
        // is copied as it is: no key, no smoothing.
        const bool lowestPlain =
            sources.size() == 1 || stack.Document == nullptr || stack.Document->NotFillBG;
        for (size_t i = 0; i < sources.size(); ++i) {
            TCustomLayer& layer = *sources[i];
            const bool plain = i == 0 && lowestPlain && layer.GetAlpha() >= 255;
            DrawSource(*s, *m, layer, dest, selected ? layer.GetScaledWidth() : s->Width,
                       selected ? layer.GetScaledHeight() : s->Height, angle, !plain,
                       !plain && stack.GetSmoothTransform(), selected, sources.size() > 1);
        }
        if (!selected) m->FillRect(m->GetBounds(), 1);
        // A single source copied as it is keeps every pixel a key of it shows transparent (its own and its
        // frame's): they take the one key the block carries.
        if (sources.size() == 1 && !sources[0]->HasAlpha() && lowestPlain && sources[0]->GetAlpha() >= 255)
            UniteKeys(*s, KeysShownBy(*sources[0], *sources[0]));
        if (sources.size() == 1 && !sources[0]->HasAlpha() && as32)
            s->SetAlphaFromColorKey(KeyShownBy(*sources[0]));
        if (s->AlphaPlane) s->MergeAlphaTo32();
    } catch (...) {
        if (lifted) stack.DropFloat(false);
        throw;
    }
    if (lifted) stack.DropFloat(false);
    // The block carries the key the layer shows (a loaded file's is its frame's), so that a paste lets
    // what it lands on show through the same pixels; an indexed one names its entry, as another entry
    // may have its colour.
    const int32_t key = KeyShownBy(*current);
    ClipboardSetData(MakeLayerClipItems(*s, *m, KeyColorOf(*current->GetSurface(), key), current->GetAlpha(),
                                        current->HasAlpha(), current->Name, s->BitCount <= 8 ? key : -1));
}

void actEditCutExecute(const TCommandContext& c) {
    if (CheckLayerLocked(c, true) || CheckLayerInvisible(c, true, true)) return;
    actEditCopyExecute(c);
    RemoveSelectedPixels(c);
}

// Paste: the clipboard's layer (or bitmap) floats above the current layer where it was copied from,
// or at the top left of the view when that place is out of sight.
void actEditPasteExecute(const TCommandContext& c) {
    if (RefusedLocked(c)) return;
    TFastLayerList& stack = *c.Layers;
    TDocumentWindow& window = *c.Window;
    if (stack.SelectionActive) stack.SetSelectionActive(false);
    PrepareForFloat(c);
    TLayerClipContent content;
    int32_t key = -1;
    std::vector<uint8_t> data;
    if (ClipboardGetData(ClipFormatLayer, data)) {
        ReadLayerClipBlock(data.data(), static_cast<int64_t>(data.size()), content);
        key = content.ImageKey();
    } else if (!ReadClipboardDIB(*content.Image)) {
        return;
    }
    TDIBSurface& image = *content.Image;
    TDIBSurface* mask = content.Mask->GetEmpty() ? nullptr : content.Mask.get();
    const TPoint at =
        window.IsPastePointVisible(image.Width, image.Height) ? window.GetPastePos() : VisibleTopLeft(window);
    stack.PasteAsFloat(stack.RealToIndex(c.LayerIndex), 0, 0, key, mask, image);
    stack.SetFloatRect(TRect{at.X, at.Y, at.X + image.Width, at.Y + image.Height});
    window.Tools().UpdateSelectionCursor();
}

// The image as it shows, every visible layer merged; with a selection only the selected part.
void actEditCopyDisplayExecute(const TCommandContext& c) {
    TFastLayerList& stack = *c.Layers;
    TFastLayer& composite = *stack.Composite;
    if (!stack.SelectionActive) {
        composite.CopyToClipboard(false);
        return;
    }
    TRect r;
    if (!IntersectRect(r, stack.Selection->Bounds, TRect{0, 0, stack.GetWidth(), stack.GetHeight()})) return;
    const TFrame* frame = stack.GetFrame();
    const uint32_t fill = frame != nullptr && frame->TransColor >= 0
                              ? static_cast<uint32_t>(frame->TransColor)
                              : stack.BackgroundPixel();
    composite.CopySelectionToClipboard(r, fill, *stack.Selection->Surface);
}

// Duplicate: copies of the selected pixels (of every layer without a selection) float above their
// layers, ready to be moved.
void actEditDupliImageExecute(const TCommandContext& c) {
    if (CheckLayerLocked(c, true) || CheckLayerInvisible(c, true, false)) return;
    TFastLayerList& stack = *c.Layers;
    int32_t layer = -1;
    TSelectLayer kept(&stack);
    const bool hadSelection = stack.SelectionActive;
    if (hadSelection) {
        kept.Assign(*stack.Selection);
        if (!(stack.HasTemporaryLayer() && stack.LiftedAll)) layer = stack.RealToIndex(c.LayerIndex);
        stack.SetSelectionActive(false);
    }
    PrepareForFloat(c);
    if (hadSelection) {
        stack.Selection->Assign(kept);
    } else {
        stack.Selection->AddRect(TRect{0, 0, stack.GetWidth(), stack.GetHeight()});
    }
    stack.SetSelectionActive(true);
    stack.LiftSelection(layer, false, true, true, 0);
    c.Window->Tools().UpdateSelectionCursor();
}

// Import: an image file floats above the current layer at the top left of the view.
void actEditImportExecute(const TCommandContext& c) {
    if (RefusedLocked(c)) return;
    TOpenVellDialog dialog(c.Main);
    dialog.SetTitle(QString::fromStdString(LangString("ActionName", "EditImport")));
    dialog.SetFilter(ImageOpenFilter());
    if (!dialog.Execute() || dialog.Files().empty()) return;
    PrepareForFloat(c);
    const TPoint at = VisibleTopLeft(*c.Window);
    c.Layers->ImportAsFloat(c.Layers->RealToIndex(c.LayerIndex), dialog.Files().front(), at.X, at.Y);
    c.Window->Tools().UpdateSelectionCursor();
}

std::vector<int32_t> FramesToCopy(const TCommandContext& c) {
    std::vector<int32_t> frames = SelectedFrames(c);
    if (frames.empty()) frames.push_back(c.FrameIndex);
    return frames;
}

void actFrameCopyExecute(const TCommandContext& c) {
    c.Frames->CopyFramesToClipboard(FramesToCopy(c));
}

void actFrameCutExecute(const TCommandContext& c) {
    actFrameCopyExecute(c);
    c.Main->ExecuteAction(TActionId::actFrameDel);
}

// Paste to the left (tag 0) or right (1) of the current frame, or merge as layers (2). The block is
// read once: the check and the paste see the same frames, and nothing to paste leaves no step.
void actFramePasteLExecute(const TCommandContext& c) {
    TFrameList& doc = *c.Frames;
    TDocumentWindow& window = *c.Window;
    const int32_t tag = c.Id == TActionId::actFrameMerge ? 2 : c.Id == TActionId::actFramePasteR ? 1 : 0;
    const bool merge = tag == 2;
    std::vector<uint8_t> block;
    ClipboardGetData(ClipFormatFrames, block);
    TFrameClipHeader header;
    int32_t width = 0, height = 0, depth = 0;
    int64_t fitted = 0;
    auto paste = [&](int32_t index) {
        return merge ? doc.PasteFramesAsLayers(block, index, width, height, depth, &fitted)
                     : doc.PasteFrames(block, index, header, false, false, &fitted);
    };
    auto notFit = [] {
        ShowMessageBox(LangOr("Message", "ClipImageNotFit",
                              "The frames on the clipboard do not fit this image: their size or color depth "
                              "differs."),
                       MainCaption, miInformation);
    };
    if (paste(-1) <= 0) {
        notFit();
        return;
    }
    static const char* const captions[] = {"FramePasteToLeft", "FramePasteToRight", "FrameMerge"};
    doc.AddUndo(std::make_unique<TFrameAllUndo>(&doc, ActionCaption(captions[tag])));
    const int32_t index = c.FrameIndex + (tag == 1 ? 1 : 0);
    int32_t n = 0;
    try {
        n = paste(index);
    } catch (...) {
        window.SetFrameIndex(std::clamp(index, 0, doc.Count() - 1));
        throw;
    }
    if (n <= 0) {
        doc.CancelLastUndo();
        notFit();
        return;
    }
    window.SetFrameIndex(std::clamp(index, 0, doc.Count() - 1));
    window.SetSelectedFrames({});
    if (fitted > 0) ShowMessageBox(PastedFramesFittedNote(fitted), MainCaption, miInformation);
}

bool FramesOnClipboard(const TCommandContext&) {
    return ClipboardHasFormatCached(ClipFormatFrames);
}

bool NotText(const TCommandContext& c) {
    return c.Layers != nullptr && !c.Layers->HasTextLayer();
}

} // namespace

void RegisterClipboardCommands(TFormMain&, TCommandRegistry& registry) {
    registry.Add({TActionId::actEditCopy, TActionId::actEditCopy32}, cnWindow, actEditCopyExecute, NotText);
    registry.Add(TActionId::actEditCut, cnSelection, actEditCutExecute);
    registry.Add(TActionId::actEditPaste, cnWindow | cnNoSpline, actEditPasteExecute, PasteEnabled);
    registry.Add(TActionId::actEditCopyDisplay, cnWindow | cnNoSpline, actEditCopyDisplayExecute, NotText);
    registry.Add(TActionId::actEditDupliImage, cnWindow, actEditDupliImageExecute, NotText);
    registry.Add(TActionId::actEditImport, cnWindow | cnNoSpline, actEditImportExecute,
                 [](const TCommandContext& c) { return c.NoSplineChild; });
    registry.Add(TActionId::actFrameCopy, cnWindow, actFrameCopyExecute);
    registry.Add(TActionId::actFrameCut, cnSeveralFrames, actFrameCutExecute,
                 [](const TCommandContext& c) { return c.NoSelNoSpline; });
    registry.Add({TActionId::actFramePasteL, TActionId::actFramePasteR, TActionId::actFrameMerge}, cnWindow,
                 actFramePasteLExecute, FramesOnClipboard);
}

} // namespace vell
