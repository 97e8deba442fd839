// The Layer menu's commands: add, duplicate, delete, move, combine, properties, visibility and locks,
// next and previous layer; and a layer row dropped on the main window's background as a new image.
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameClipboard.h"
#include "document/FrameList.h"
#include "document/LayerClipBlock.h"
#include "document/LayerKeys.h"
#include "document/UndoStepsFrames.h"
#include "document/LayerOwnKey.h"
#include "editor/commands/CommandGroups.h"
#include "editor/commands/LayerCommandSupport.h"
#include "editor/dialogs/FormCombine.h"
#include "editor/dialogs/FormConfirm.h"
#include "editor/dialogs/FormLayerProp.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ShellMessages.h"
#include "editor/shell/TextSession.h"
#include "editor/shell/ToolDriver.h"
#include "editor/shell/ToolSettings.h"
#include "editor/shell/ViewChange.h"
#include "platform/Clipboard.h"
#include "platform/StrFormat.h"
#include "raster/ColorStats.h"
#include "raster/DIBSurface.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstdlib>

namespace vell {

namespace layercmd {

// A command run without a window gets an empty list, which TargetFrames turns into the current
// frame and actLayerAddExecute treats like a single selected frame.
std::vector<int32_t> SelectedFrames(const TCommandContext& c) {
    return c.Window != nullptr ? c.Window->SelectedFrames() : std::vector<int32_t>{};
}

bool ConfirmAffectSelectedFrames(TFormMain& main) {
    if (AppSettings.HideAffectSelFrames) return true;
    TConfirmParams params{LangString("Message", "AffectSelectedFrames"),
                          LangString("Message", "DontShowThisDialogAgain"), AppSettings.HideAffectSelFrames};
    const bool ok = ShowConfirmDialog(&main, params);
    // The box is stored whichever button closed the dialog, so ticking it and cancelling silences
    // the question too. From then on this function returns true at once, which is why
    // actLayerDelExecute tests the setting itself.
    AppSettings.HideAffectSelFrames = params.Checked;
    return ok;
}

bool CtrlHeld() {
    return QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
}

void PushAndPerform(TFrameList& doc, std::unique_ptr<TCustomUndo> step) {
    // The plain pointer is taken before the move because step is empty afterwards; the history
    // owns the entry from AddUndo on.
    TCustomUndo* entry = step.get();
    doc.AddUndo(std::move(step));
    try {
        entry->Redo();
    } catch (...) {
        // Only the entry added here may be taken out, hence the comparison with the newest one.
        // The exception then goes on to the caller, so nothing after the call, such as ShowLayer
        // or the float of a paste, runs on a change that did not happen.
        if (doc.LastUndo() == entry) doc.CancelLastUndo();
        throw;
    }
}

void MergeOrPush(TFrameList& doc, std::unique_ptr<TLayerPropUndo> step) {
    // Only the newest entry with nothing after it (a redo tail was recorded over its old values), and
    // not the one the document was saved at, or the change would not count as unsaved.
    auto* last = doc.HistoryCursor == doc.UndoCount() && doc.HistoryCursor != doc.SavedHistoryCursor
                     ? dynamic_cast<TLayerPropUndo*>(doc.LastUndo())
                     : nullptr;
    // last is also null when the newest entry is of another kind, since the dynamic_cast fails
    // then; in all these cases the change gets its own entry.
    if (last == nullptr || !step->SameTarget(last)) {
        PushAndPerform(doc, std::move(step));
        return;
    }
    // Only the New values are overwritten, so what the entry recorded for undoing still dates from
    // the first change. Opacity dragged from 255 to 200 and on to 180 leaves one entry ending at
    // 180. All six values are copied, so a value added to the step must be added here too.
    last->NewVisible = step->NewVisible;
    last->NewAlphaOn = step->NewAlphaOn;
    last->NewName = step->NewName;
    last->NewTransColor = step->NewTransColor;
    last->NewOpacity = step->NewOpacity;
    last->NewLock = step->NewLock;
    last->Redo();
    // No entry is added on this path, so the document's change is counted by hand.
    doc.ChangeCount++;
}

bool PasteEnabled(const TCommandContext& c) {
    // Either format is enough: ReadPastedLayer tries the layer block first and falls back to the
    // plain picture.
    return c.Layers != nullptr &&
           (ClipboardHasFormatCached(ClipFormatDIB) || ClipboardHasFormatCached(ClipFormatLayer));
}

// Two ways of counting meet in these commands. GetLayer, IndexOf and Count work on stack indices
// that include temporary layers, while the window's layer index and GetRealLayer work on rows that
// leave them out. This count is the limit for rows, not for stack indices.
int32_t RealLayerCount(const TFastLayerList& stack) {
    int32_t n = 0;
    for (int32_t i = 0; i < stack.Count(); ++i)
        if (!stack.GetLayer(i)->Temporary) ++n;
    return n;
}

void ShowLayer(TFormMain& main, TDocumentWindow& window, int32_t row) {
    // The stack is asked for again here, after the command has run, so the limit fits the layers
    // as they are now.
    TFastLayerList* stack = window.CurrentLayers();
    const int32_t rows = stack != nullptr ? RealLayerCount(*stack) : 0;
    // With 3 rows, a wish for row 3 ends at row 2 and one for -1 at row 0. The inner max keeps the
    // upper bound at 0 when there are no rows, as std::clamp must not get an upper bound below the
    // lower one.
    window.SetLayerIndex(std::clamp(row, 0, std::max(rows - 1, 0)));
    main.UpdateActions();
}

// Goes through the whole document whatever frames are selected, and takes each layer of the name
// when a frame has several, unlike SameNameTargets, which picks one per frame.
void AddSameNameLayers(TFrameList& doc, const std::string& name, TLayerPropUndo& step) {
    for (int32_t f = 0; f < doc.Count(); ++f) {
        TFastLayerList& stack = *doc.GetFrameRaw(f)->Layers;
        for (int32_t i = 0; i < stack.Count(); ++i)
            if (TCustomLayer* layer = stack.GetLayer(i); !layer->Temporary && layer->Name == name)
                step.AddLayer(layer);
    }
}

} // namespace layercmd

namespace {

using namespace layercmd;

TCustomLayer* CurrentLayer(const TCommandContext& c) {
    // Null means no stack or no such row, and the commands that go on to use the layer test for it
    // first.
    return c.Layers != nullptr ? c.Layers->GetRealLayer(c.LayerIndex) : nullptr;
}

TFastLayerList& StackOf(TFrameList& doc, int32_t frame) {
    return *doc.GetFrameRaw(frame)->Layers;
}

// The frames a command over "every selected frame" acts on: the selected cells, else the current one.
std::vector<int32_t> TargetFrames(const TCommandContext& c) {
    std::vector<int32_t> frames = SelectedFrames(c);
    // Thanks to this fallback the result is never empty, so callers can loop over it without a
    // case of their own for "nothing selected".
    if (frames.empty()) frames.push_back(c.FrameIndex);
    return frames;
}

// The opacity the dialog's absolute value stands for: a layer whose opacity is switched off (negative)
// stays switched off.
int32_t SignedOpacity(int32_t old, int32_t shown) {
    // An old value of -200 with 120 entered gives -120, and 200 with 120 gives 120.
    // AskNewLayerProps shows the absolute value and comes here to put the sign back.
    return old < 0 ? -shown : shown;
}

// A new layer's transparent colour from the preferences, -1 for none.
int32_t DefaultTransColor(TFastLayerList& stack, int32_t depth) {
    // At 4 and 8 bits the setting is used as it is stored; from 15 bits on it is a colour that
    // must first become a pixel value of the frame's surface. A switch that is off, or another
    // depth, ends at -1.
    if (depth == 4) return AppSettings.LayerTrans4 ? AppSettings.LayerCol4 : -1;
    if (depth == 8) return AppSettings.LayerTrans8 ? AppSettings.LayerCol8 : -1;
    if (depth >= 15 && AppSettings.LayerTrans24)
        return static_cast<int32_t>(stack.Composite->Surface->ColorToPixel(AppSettings.LayerCol24));
    return -1;
}

// The raw value a new layer of the depth is filled with.
uint32_t DefaultFillValue(TFastLayerList& stack, int32_t depth) {
    // Unlike DefaultTransColor this ignores the on/off switches, because a new layer needs some
    // fill even when it has no transparent colour. Depths below 15 other than 4 and 8 get the
    // pixel value for white.
    if (depth == 4) return static_cast<uint32_t>(AppSettings.LayerCol4);
    if (depth == 8) return static_cast<uint32_t>(AppSettings.LayerCol8);
    return stack.Composite->Surface->ColorToPixel(depth >= 15 ? AppSettings.LayerCol24 : 0xFFFFFF);
}

// The clipboard's layer (or picture) as Paste as Layer puts it on the new layer: in the frame's depth,
// the key's pixels holding the transparent colour, with alpha in the top bytes when the layer gets an
// alpha plane. transColor and withAlpha come in as the defaults of a new layer and leave as the
// pasted layer's; false when the clipboard holds no picture.
struct TPastedLayer {
    // Work is the converted picture and Mask its shape; Mask stays null when the clipboard brought
    // none. Both are handed to PasteAsFloat once the new layer exists.
    std::unique_ptr<TDIBSurface> Work;
    std::unique_ptr<TDIBSurface> Mask;
};

bool ReadPastedLayer(TFastLayerList& stack, TCustomLayer* current, int32_t& transColor, bool& withAlpha,
                     TPastedLayer& pasted) {
    const int32_t depth = stack.GetBpp();
    // The current layer's palette is preferred, with the composite's as the fallback when there is
    // no current layer or it has no surface.
    const TDIBSurface* palette = current != nullptr && current->GetSurface() != nullptr
                                     ? current->GetSurface()
                                     : stack.Composite->Surface.get();
    TLayerClipContent content;
    // -1 stands for a source without a transparent colour; only a layer block that names one
    // changes it.
    int32_t key = -1;
    std::vector<uint8_t> data;
    const bool block = ClipboardGetData(ClipFormatLayer, data);
    if (block) {
        // The new layer's default goes in before the block is read, and the value is read back
        // from the same field below.
        content.AlphaOn = withAlpha;
        ReadLayerClipBlock(data.data(), static_cast<int64_t>(data.size()), content);
        // The copied layer's key; without one the new layer keeps its default key, which also fills
        // the layer around a picture smaller than the frame.
        if (content.TransColor >= 0) {
            key = content.ImageKey();
            // On the palette it was copied with, the entry it showed transparent; else one of its colour.
            transColor = content.TransIndex >= 0 && content.TransIndex == key &&
                                 content.Image->BitCount == depth && SamePalette(*content.Image, *palette)
                             ? key
                             : static_cast<int32_t>(stack.Composite->Surface->ColorToPixel(content.TransColor));
        }
        // A copied alpha plane counts only from 15 bits on, so pasting such a layer into an 8 bit
        // frame leaves withAlpha false and the colour key in charge.
        withAlpha = content.AlphaOn && depth >= 15;
    } else if (!ReadClipboardDIB(*content.Image)) {
        return false;
    }
    data = {};
    TDIBSurface& image = *content.Image;
    auto work = std::make_unique<TDIBSurface>();
    work->SetSwappable(false);
    work->SetSize(image.Width, image.Height, depth);
    // The palette is in place before the fill and the drawing, so that the picture is converted to
    // the colours of the target and not to a default table.
    work->ColorTable = palette->ColorTable;
    work->UpdatePalette();
    // The fill comes first because DrawConverted leaves out the pixels equal to key: they keep
    // this value and so turn into the new layer's transparent colour.
    work->FillRect(work->GetBounds(),
                   transColor >= 0 ? static_cast<uint32_t>(transColor) : DefaultFillValue(stack, depth));
    work->DrawConverted(0, 0, image, key);
    // A drawn colour equal to a key the new layer shows (its own, its frame's) moves one step off it.
    std::vector<int32_t> keys;
    // With alpha the layer ends up without a colour key (transColor becomes -1 below), so only the
    // frame's key can still hide a drawn pixel.
    if (transColor >= 0 && !withAlpha) keys.push_back(transColor);
    if (const TFrame* frame = stack.GetFrame(); frame != nullptr && frame->TransColor >= 0)
        keys.push_back(frame->TransColor);
    KeepDrawnPixelsOpaque(*work, image, key, keys);
    if (withAlpha) {
        // Only a 32 bit picture can bring alpha values of its own; for the others each pixel is
        // made fully opaque.
        if (image.BitCount == 32) {
            work->SetAlphaFrom32(image);
        } else {
            work->CreateAlpha();
            work->FillAlphaOpaque();
        }
        work->MergeAlphaTo32();
        // An alpha plane replaces the colour key, and the caller's transColor has to say so before
        // the dialog shows it.
        transColor = -1;
    } else if (!block && AppSettings.LayerSetTransInPaste != 0) {
        // The colour at a corner: 1 top left, 2 top right, 3 bottom left, else bottom right.
        const uint8_t corner = AppSettings.LayerSetTransInPaste;
        // For a picture of 64 by 48, setting 3 reads the pixel at 0, 47 and setting 2 the one at
        // 63, 0. It is read from the converted surface, so the result is already a pixel value of
        // the frame's depth.
        const int32_t x = corner == 1 || corner == 3 ? 0 : work->Width - 1;
        const int32_t y = corner == 1 || corner == 2 ? 0 : work->Height - 1;
        transColor = static_cast<int32_t>(work->GetPixel(x, y));
    }
    pasted.Work = std::move(work);
    pasted.Mask = content.Mask->GetEmpty() ? nullptr : std::move(content.Mask);
    return true;
}

// The properties dialog for a new or duplicated layer; false on Cancel.
bool AskNewLayerProps(TFormMain& main, TFastLayerList& stack, TDIBSurface* pickSource, std::string& name,
                      int32_t& transColor, int32_t& opacity) {
    TLayerPropParams params;
    params.BitCount = stack.GetBpp();
    params.Palette = stack.Composite->Surface->ColorTable;
    // Null for a plain add, where there is no picture yet to pick a colour from.
    params.PickSource = pickSource;
    params.Name = name;
    params.TransparentColor = transColor;
    params.AlphaBlend = std::abs(opacity);
    params.PickZoom = AppSettings.BGColorZoom;
    const bool ok = ExecuteFormLayerProp(&main, params);
    // The zoom is a habit of the dialog and not part of the layer, so it is kept on Cancel too,
    // while name, colour and opacity change only on OK.
    AppSettings.BGColorZoom = params.PickZoom;
    if (!ok) return false;
    name = params.Name;
    transColor = params.TransparentColor;
    opacity = SignedOpacity(opacity, params.AlphaBlend);
    return true;
}

// The selection committed, the text dialog closed and the rectangle-selection tool made current, as
// before every paste.
void PrepareForPaste(const TCommandContext& c) {
    c.Layers->SetSelectionActive(false);
    c.Window->Text().CloseDialog(true);
    c.Main->Tools().SetTool(dtSelRect);
}

// Add (actLayerAdd), paste as a layer (actEditPasteLayer) and duplicate (actLayerDupli), in one frame or
// every selected frame (a paste always goes into the current frame alone).
void actLayerAddExecute(const TCommandContext& c) {
    TFormMain& main = *c.Main;
    TDocumentWindow& window = *c.Window;
    TFrameList& doc = *c.Frames;
    TFastLayerList& stack = *c.Layers;
    const bool dupli = c.Id == TActionId::actLayerDupli;
    const bool paste = c.Id == TActionId::actEditPasteLayer;
    TCustomLayer* current = CurrentLayer(c);
    if (dupli && current == nullptr) return;
    if (paste) PrepareForPaste(c);
    const std::vector<int32_t> selected = paste ? std::vector<int32_t>{} : SelectedFrames(c);
    TDynamicFrameLayerIndex targets;
    if (selected.size() <= 1) {
        // An index equal to Count lies one past the last layer, that is on top of the stack.
        targets.push_back({c.FrameIndex, stack.Count()});
    } else {
        if (!ConfirmAffectSelectedFrames(main)) return;
        for (int32_t f : selected) {
            TFastLayerList& other = StackOf(doc, f);
            // A duplicate needs its source in each frame, so selected frames without a layer of
            // that name are passed over.
            if (dupli && other.IndexOfName(current->Name) < 0) continue;
            targets.push_back({f, other.Count()});
        }
        if (targets.empty()) return;
    }
    const int32_t depth = stack.GetBpp();
    std::string name;
    int32_t transColor;
    int32_t opacity = 255;
    if (dupli) {
        name = "Copy_" + current->Name;
        transColor = TLayerOwnKey::Get(*current);
        opacity = current->GetAlpha();
    } else {
        // With 3 real layers in the current frame the proposal is "Layer4"; the same name is used
        // in each target frame.
        name = Format("Layer%d", RealLayerCount(stack) + 1);
        transColor = DefaultTransColor(stack, depth);
    }
    // Only a layer of true colours carries an alpha plane.
    bool withAlpha = !dupli && AppSettings.LayerAlpha && depth >= 15;
    TPastedLayer pasted;
    if (paste && !ReadPastedLayer(stack, current, transColor, withAlpha, pasted)) return;
    // The dialog picks colours from the layer being duplicated or from the pasted picture; for a
    // plain add Work is still null.
    TDIBSurface* pickSource = dupli ? current->GetSurface() : pasted.Work.get();
    if (!AppSettings.LayerNoDialog && !AskNewLayerProps(main, stack, pickSource, name, transColor, opacity))
        return;
    if (paste)
        PrepareForPaste(c);
    else
        stack.SetSelectionActive(false);
    // Looked up only after the selection has been put down, so the index fits the stack that the
    // step will find.
    const int32_t source = dupli ? stack.IndexOf(current) : -1;
    std::unique_ptr<TCustomUndo> step;
    // The steps for a single frame work on the current frame only. One target left over in another
    // frame therefore takes the multi-frame step, which carries its frame index.
    if (targets.size() == 1 && targets.front().FrameIndex == c.FrameIndex) {
        TFrame* frame = doc.GetFrameRaw(c.FrameIndex);
        if (dupli)
            step = std::make_unique<TLayerDupliUndo>(&doc, frame, source, name, transColor, opacity);
        else {
            auto add = std::make_unique<TLayerAddUndo>(&doc, frame, name, transColor, opacity, withAlpha);
            // Set after the dialog, so a transparent colour changed there is also the one the new
            // layer is filled with.
            if (paste) add->FillValue = transColor;
            step = std::move(add);
        }
    } else if (dupli) {
        step = std::make_unique<TLayerDupliMultiUndo>(&doc, targets, source, current->Name, name, transColor,
                                                      opacity);
    } else {
        step = std::make_unique<TLayerAddMultiUndo>(&doc, targets, name, transColor, opacity, withAlpha);
    }
    PushAndPerform(doc, std::move(step));
    // The new layer is the last one, so with 4 real layers afterwards row 3 is shown.
    ShowLayer(main, window, RealLayerCount(stack) - 1);
    if (paste) {
        // The step adds only the filled layer; the picture is laid on it as a floating selection
        // at the top left corner. This needs the stack index, Count - 1, and not the row used
        // above.
        stack.PasteAsFloat(stack.Count() - 1, 0, 0, transColor, pasted.Mask.get(), *pasted.Work);
        window.Tools().UpdateSelectionCursor();
    }
}

void actLayerDelExecute(const TCommandContext& c) {
    TFormMain& main = *c.Main;
    TDocumentWindow& window = *c.Window;
    TFrameList& doc = *c.Frames;
    TFastLayerList& stack = *c.Layers;
    TCustomLayer* current = CurrentLayer(c);
    if (current == nullptr) return;
    // Only the full lock stops a deletion; a layer with just its transparency locked can be
    // deleted.
    if (current->Lock == lkLocked) {
        ShowMessageBox(LangString("Message", "LayerLocked"), MainCaption, miInformation);
        return;
    }
    const std::vector<int32_t> selected = SelectedFrames(c);
    // With the question about several frames switched off, the ordinary delete question stands in
    // for it, so deleting from many frames goes unasked only when NotAskDelLayer is on as well.
    if (selected.size() <= 1 || AppSettings.HideAffectSelFrames) {
        if (!AppSettings.NotAskDelLayer &&
            ShowMessageBox(LangString("Message", "DeleteLayer"), MainCaption, miQuestion, mbOKCancel) != mrOk)
            return;
    } else if (!ConfirmAffectSelectedFrames(main)) {
        return;
    }
    if (stack.SelectionActive) stack.SetSelectionActive(false);
    const int32_t at = stack.IndexOf(current);
    if (selected.size() > 1) {
        TDynamicFrameLayerIndex targets;
        for (int32_t f : selected) {
            TFastLayerList& other = StackOf(doc, f);
            // A frame keeps its last real layer even when it bears the name, so no stack is
            // emptied.
            if (RealLayerCount(other) <= 1) continue;
            if (const int32_t i = other.FindNameNear(current->Name, at); i >= 0) targets.push_back({f, i});
        }
        if (targets.empty()) return;
        PushAndPerform(doc, std::make_unique<TLayerDelMultiUndo>(&doc, targets));
    } else {
        // The entry is made while the layer is still in its stack, as it is given the layer
        // itself; the deletion follows directly instead of through Redo. current must not be used
        // after it.
        doc.AddUndo(std::make_unique<TLayerDelUndo>(&doc, current));
        stack.DeleteLayer(at);
    }
    // The row above takes over, else the one below.
    const int32_t rows = RealLayerCount(stack);
    // Of 4 rows, deleting row 1 leaves row 1 current, which now holds the former row 2; deleting
    // row 3 leaves 3 rows and moves to row 2.
    ShowLayer(main, window, c.LayerIndex < rows ? c.LayerIndex : rows - 1);
}

// In every target frame, the layer named like the current one nearest to its index; -1 entries skipped.
TDynamicFrameLayerIndex SameNameTargets(const TCommandContext& c, const std::vector<int32_t>& frames) {
    TDynamicFrameLayerIndex targets;
    TCustomLayer* current = CurrentLayer(c);
    if (current == nullptr) return targets;
    // The position decides between layers of the same name within one frame, so the match stays
    // close to where the current layer lies.
    const int32_t at = c.Layers->IndexOf(current);
    for (int32_t f : frames)
        if (const int32_t i = StackOf(*c.Frames, f).FindNameNear(current->Name, at); i >= 0)
            targets.push_back({f, i});
    return targets;
}

bool actLayerMoveUpUpdate(const TCommandContext& c) {
    if (!c.NoSelNoSpline) return false;
    const TDynamicFrameLayerIndex targets = SameNameTargets(c, TargetFrames(c));
    if (targets.empty()) return false;
    for (const TFrameLayerIndex& t : targets) {
        // Tag is the distance and direction of the move. Layer 2 in a stack of 3 with a tag of 1
        // would reach index 3 and is refused, and a single frame without room disables the command
        // for all of them.
        const int32_t to = t.LayerIndex + c.Tag;
        if (to < 0 || to >= StackOf(*c.Frames, t.FrameIndex).Count()) return false;
    }
    return true;
}

void actLayerMoveUpExecute(const TCommandContext& c) {
    const std::vector<int32_t> frames = TargetFrames(c);
    if (frames.size() >= 2 && !ConfirmAffectSelectedFrames(*c.Main)) return;
    TDynamicFrameLayerIndex targets = SameNameTargets(c, frames);
    if (targets.empty()) return;
    // The range is not tested again here; the check in actLayerMoveUpUpdate is what keeps index
    // plus tag inside each stack.
    PushAndPerform(*c.Frames, std::make_unique<TLayerMoveMultiUndo>(c.Frames, targets, c.Tag));
    ShowLayer(*c.Main, *c.Window, c.LayerIndex + c.Tag);
}

int32_t VisibleLayerCount(const TFastLayerList& stack) {
    int32_t n = 0;
    for (int32_t i = 0; i < stack.Count(); ++i)
        if (!stack.GetLayer(i)->Temporary && stack.GetLayer(i)->Visible) ++n;
    return n;
}

bool actLayerCombineDownUpdate(const TCommandContext& c) {
    TCustomLayer* current = CurrentLayer(c);
    // Row 0 has nothing below it, and combining down works on one frame at a time.
    if (current == nullptr || c.LayerIndex <= 0 || SelectedFrames(c).size() > 1) return false;
    TCustomLayer* below = c.Layers->GetRealLayer(c.LayerIndex - 1);
    return current->Visible && below != nullptr && below->Visible;
}

void actLayerCombineExecute(const TCommandContext& c) {
    TFormMain& main = *c.Main;
    TFrameList& doc = *c.Frames;
    const bool down = c.Id == TActionId::actLayerCombineDown;
    TCustomLayer* current = CurrentLayer(c);
    if (current == nullptr) return;
    const std::vector<int32_t> frames = TargetFrames(c);
    if (frames.size() >= 2 && !ConfirmAffectSelectedFrames(main)) return;
    const bool deep = c.Layers->GetBpp() > 8;
    // These values hold when the dialog is switched off: the originals go, and the result has
    // alpha when the current layer has it.
    bool deleteMerged = true;
    bool makeAlpha = current->HasAlpha();
    if (!AppSettings.NotAskCombineLayer) {
        TCombineParams params;
        params.CombineDown = down;
        params.MakeAlpha = makeAlpha;
        params.MakeAlphaEnabled = deep;
        if (!ExecuteFormCombine(&main, params)) return;
        deleteMerged = params.DeleteOriginals;
        makeAlpha = params.MakeAlpha;
    }
    // Applied after the dialog too, so alpha is never asked for at 8 bits or less.
    makeAlpha = makeAlpha && deep;
    // The name by which the result is looked up at the end: it takes over the current layer's name
    // when the originals go, and is "Combined" when they stay beside it.
    const std::string chosen = deleteMerged ? current->Name : std::string("Combined");
    const int32_t at = c.Layers->IndexOf(current);
    std::unique_ptr<TLayerCombineUndo> step;
    if (down)
        step = std::make_unique<TLayerCombineDownUndo>(&doc, makeAlpha);
    else
        step = std::make_unique<TLayerCombineUndo>(&doc, makeAlpha);
    for (int32_t f : frames) {
        TFastLayerList& stack = StackOf(doc, f);
        if (down) {
            if (f != c.FrameIndex || at < 1) continue;
            TCombineLayerData* data = step->AddFrameData(f);
            data->Target = at;
            // With the current layer at index 3 this merges 2 and 3, listed from the bottom up,
            // and the target is 3.
            data->Merged = {at - 1, at};
            continue;
        }
        if (VisibleLayerCount(stack) < 2) continue;
        // A frame without a layer of this name gives a negative index, which becomes 0.
        int32_t target = std::max(stack.FindNameNear(current->Name, at), 0);
        TCombineLayerData* data = step->AddFrameData(f);
        for (int32_t i = 0; i < stack.Count(); ++i)
            if (stack.GetLayer(i)->Visible) data->Merged.push_back(i);
        // The target has to be one of the merged layers. If layer 0 is hidden and 1 and 2 are
        // visible, a target of 0 moves to 1.
        if (!stack.GetLayer(target)->Visible) target = data->Merged.front();
        data->Target = target;
    }
    if (step->FrameData.empty()) return;
    // This call is how the choice to delete the originals reaches the step, and it has to come
    // before the step is moved into the history and performed.
    if (deleteMerged) step->SaveSources();
    PushAndPerform(doc, std::move(step));
    const int32_t named = c.Layers->IndexOfName(chosen);
    // The lookup gives a stack index, while ShowLayer wants a row, hence the conversion; row 0 is
    // shown if the name is not found.
    ShowLayer(main, *c.Window, named >= 0 ? c.Layers->RealIndexOf(c.Layers->GetLayer(named)) : 0);
}

// Lock steps over many layers: tags 1..3 every visible layer of every frame, -1..-3 those of the current
// frame; the lock is |tag| - 1.
void actLayerAllLayerLockNotExecute(const TCommandContext& c) {
    TFrameList& doc = *c.Frames;
    auto step = TLayerPropUndo::CreateEmpty(&doc, TLayerPropUndo::lpLock);
    // Tag 3 and tag -3 both give lock 2, and 1 and -1 give 0. A tag of 0 is not allowed, as it
    // would wrap round to 255.
    step->NewLock = static_cast<uint8_t>(std::abs(c.Tag) - 1);
    for (int32_t f = 0; f < doc.Count(); ++f) {
        if (c.Tag < 0 && f != c.FrameIndex) continue;
        TFastLayerList& stack = StackOf(doc, f);
        for (int32_t i = 0; i < stack.Count(); ++i)
            if (TCustomLayer* layer = stack.GetLayer(i); !layer->Temporary && layer->Visible)
                step->AddLayer(layer);
    }
    // Without a visible layer there is nothing to change, and an empty entry would only cost the
    // user an undo without effect.
    if (step->Targets.empty()) return;
    PushAndPerform(doc, std::move(step));
}

void actLayerSameLockNotExecute(const TCommandContext& c) {
    TCustomLayer* current = CurrentLayer(c);
    if (current == nullptr) return;
    auto step = TLayerPropUndo::CreateEmpty(c.Frames, TLayerPropUndo::lpLock);
    step->NewLock = static_cast<uint8_t>(c.Id == TActionId::actLayerSameLockNot ? lkNone
                                         : c.Id == TActionId::actLayerSameLock  ? lkLocked
                                                                                : lkTransLocked);
    // Hidden layers are included here, unlike in the commands over all layers. The current layer
    // itself matches the name, so the step has a target.
    AddSameNameLayers(*c.Frames, current->Name, *step);
    PushAndPerform(*c.Frames, std::move(step));
}

void actLayerVisibilityExecute(const TCommandContext& c) {
    if (c.Id == TActionId::actLayerShowName) {
        TCustomLayer* current = CurrentLayer(c);
        if (current == nullptr) return;
        PushAndPerform(*c.Frames, std::make_unique<TLayerToggleVisibleSameNameUndo>(c.Frames, current));
    } else {
        PushAndPerform(*c.Frames, std::make_unique<TLayerToggleVisibleUndo>(c.Frames));
    }
}

bool LayerStepEnabled(const TCommandContext& c, bool next) {
    if (c.Layers == nullptr) return false;
    // While a text is being placed the step is disabled, since the text layer belongs to the
    // active selection.
    if (c.Layers->SelectionActive && c.Layers->GetTextLayer() != nullptr) return false;
    const int32_t rows = RealLayerCount(*c.Layers);
    // When looping, a single row would only lead back to itself, so two are needed.
    if (AppSettings.LayerLoop) return rows > 1;
    return next ? c.LayerIndex < rows - 1 : c.LayerIndex > 0;
}

void LayerStepExecute(const TCommandContext& c, bool next) {
    const int32_t rows = c.Layers != nullptr ? RealLayerCount(*c.Layers) : 0;
    if (rows == 0) return;
    c.Window->Tools().CanvasLeave();
    // This wraps at both ends: of 4 rows, next from row 3 gives 0 and previous from row 0 gives 3.
    // Without LayerLoop those two cases are kept out by LayerStepEnabled. The test for no rows
    // above also keeps the remainder from dividing by zero.
    const int32_t to = next ? (c.LayerIndex + 1) % rows : (c.LayerIndex > 0 ? c.LayerIndex - 1 : rows - 1);
    ChooseLayer(*c.Main, *c.Window, to);
}

// The current layer (copied first) as a new image; move deletes it from its document.
void WMLayerToNewImage(TFormMain& main, bool move) {
    const TCommandContext c = main.CommandContext();
    if (c.Frames == nullptr || c.Layers == nullptr) return;
    TCustomLayer* layer = c.Layers->GetLayer(c.LayerIndex);
    if (layer == nullptr || !layer->IsPixelLayer()) return;
    // Background and transparent colour are read before the layer is deleted or another window
    // opens, since both can change what is current.
    const int32_t background = c.Frames->BGColor;
    TFrame* frame = c.Frames->GetFrameRaw(c.FrameIndex);
    const int32_t transColor = frame != nullptr ? frame->TransColor : -1;
    // The copy is made before the deletion, after which layer may point to nothing.
    TFastLayer copy(nullptr);
    copy.Assign(*layer);
    // Going through the action gives the move the same lock test, questions and undo entry as the
    // Delete command.
    if (move) main.ExecuteAction(TActionId::actLayerDel);
    // The function captures copy and the colours by reference, so it has to be called before
    // WMLayerToNewImage returns.
    main.OpenInNewWindow([&](TDocumentWindow* window) {
        window->Document()->SetBGColor(background);
        window->LoadFromLayer(copy);
        // Set after loading, when frame 0 holds the layer's picture.
        window->Document()->GetFrameRaw(0)->TransColor = transColor;
        return true;
    });
}

} // namespace

// Commands that differ only in detail share one function, which tells them apart by Id or Tag; a
// new id added to a list must therefore be handled there.
void RegisterLayerCommands(TFormMain& main, TCommandRegistry& registry) {
    const uint32_t notOver = cnWindow | cnEditable | cnNoTempLayer;
    registry.Add({TActionId::actLayerAdd, TActionId::actLayerDupli}, cnNoSelection, actLayerAddExecute);
    // Registered apart from Add because its conditions differ: a paste puts down an active
    // selection itself, in PrepareForPaste, and is offered only with at most one frame selected.
    registry.Add(TActionId::actEditPasteLayer, cnWindow | cnNoSpline, actLayerAddExecute,
                 [](const TCommandContext& c) {
                     return layercmd::PasteEnabled(c) && layercmd::SelectedFrames(c).size() <= 1;
                 });
    registry.Add(TActionId::actLayerDel, cnNoSelection, actLayerDelExecute,
                 [](const TCommandContext& c) { return layercmd::RealLayerCount(*c.Layers) > 1; });
    registry.Add({TActionId::actLayerMoveUp, TActionId::actLayerMoveDown}, cnEditable | cnNoTempLayer,
                 actLayerMoveUpExecute, actLayerMoveUpUpdate);
    registry.Add(TActionId::actLayerCombine, cnNoSelection, actLayerCombineExecute,
                 [](const TCommandContext& c) { return VisibleLayerCount(*c.Layers) >= 2; });
    registry.Add(TActionId::actLayerCombineDown, cnNoSelection, actLayerCombineExecute,
                 actLayerCombineDownUpdate);
    registry.Add(
        {TActionId::actLayerProp, TActionId::actLayerPropAll}, notOver, [](const TCommandContext& c) {
            layercmd::LayerListBoxConfigClick(*c.Main, c.LayerIndex, c.Id == TActionId::actLayerPropAll);
        });
    registry.Add({TActionId::actLayerShowName, TActionId::actLayerReverseVisible}, cnNoSelection,
                 actLayerVisibilityExecute);
    registry.Add({TActionId::actLayerAllLayerLockNot, TActionId::actLayerAllLayerLockAll,
                  TActionId::actLayerAllLayerLockTrans, TActionId::actLayerAllFrameLockNot,
                  TActionId::actLayerAllFrameLockAll, TActionId::actLayerAllFrameLockTrans},
                 notOver, actLayerAllLayerLockNotExecute);
    registry.Add(
        {TActionId::actLayerSameLockNot, TActionId::actLayerSameLock, TActionId::actLayerSameLockTrans},
        notOver, actLayerSameLockNotExecute);
    // Registered with cnNone, so the enabling function tests for a window itself and
    // LayerStepEnabled for a layer stack.
    registry.Add(
        TActionId::actLayerNext, cnNone, [](const TCommandContext& c) { LayerStepExecute(c, true); },
        [](const TCommandContext& c) { return c.Window != nullptr && LayerStepEnabled(c, true); });
    registry.Add(
        TActionId::actLayerPrev, cnNone, [](const TCommandContext& c) { LayerStepExecute(c, false); },
        [](const TCommandContext& c) { return c.Window != nullptr && LayerStepEnabled(c, false); });
    // A wParam of 1 moves the layer; other values copy it.
    registry.AddMessage(WM_LAYERTONEWIMAGE,
                        [](TFormMain& m, intptr_t wParam) { WMLayerToNewImage(m, wParam == 1); });
    RegisterLayerPanelHandlers(main, registry);
}

} // namespace vell
