// The All Frames commands: every frame of the document changes at once (flip, rotate, scroll, colour
// adjustment, negative, greyscale, colour depth, resample, canvas size, crops, border removal and
// slant), and Separate Animated Area splits a document into a cropped animation and its background.
// A change that fails part-way is undone and its history step dropped, so no document is left with
// frames of mixed sizes. Progress is shown by repainting the bar only: no events run while the
// document changes (the player would draw a half-changed document).
#include "document/CustomLayer.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/FrameListEngines.h"
#include "document/FrameListResize.h"
#include "document/LayerKeys.h"
#include "document/OverLayer.h"
#include "document/SelectLayer.h"
#include "document/UndoSteps.h"
#include "editor/commands/CommandGroups.h"
#include "editor/commands/EditCommands.h"
#include "editor/commands/ImageCommandSupport.h"
#include "editor/commands/LayerCommandSupport.h"
#include "editor/dialogs/FormBright.h"
#include "editor/dialogs/FormConv.h"
#include "editor/dialogs/FormExpand.h"
#include "editor/dialogs/FormRemove.h"
#include "editor/dialogs/FormResample.h"
#include "editor/dialogs/FormRotate.h"
#include "editor/dialogs/FormScroll.h"
#include "editor/dialogs/FormSlope.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/EditGuards.h"
#include "editor/shell/FormEditSupport.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ToolDriver.h"
#include "editor/shell/WorkStopKey.h"
#include "platform/QuitSignals.h"
#include "platform/StrFormat.h"
#include "raster/DIBSurface.h"
#include "raster/Mask.h"
#include "services/Folders.h"
#include "services/Geometry.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "widgets/WaitCursor.h"

#include <memory>
#include <optional>
#include <vector>

namespace vell {

using namespace imagecmd;

namespace {

TEngineProgress ProgressOf(const TCommandContext& c) {
    TFormMain* main = c.Main;
    return [main](int32_t percent) { main->Status().SetProgress(percent); };
}

// Runs change, which records its history step before it changes the document. A change that raises
// after its step is undone and the step dropped before the error goes on. The window, panels and
// caption follow the step's refresh flags, which the document reports. A stoppable change holds the
// whole document in its step: a quit signal stops it at its next progress step or band of rows
// (EQuitSignal), or before it begins when the signal came first, and it is undone the same way, so that
// the program can write the copies of unsaved work in time. Escape stops it the same way (the document
// as before it, no step left), and then nothing more is said. The steps that turn every frame by
// performing themselves (flip, scroll) are not stoppable: undoing a half-done one would not give the
// document back. work: the words the status bar shows meanwhile (none: the bar's own).
template <typename Change>
void ChangeDocument(const TCommandContext& c, Change change, bool stoppable = false, const QString& work = {}) {
    TFrameList& doc = *c.Frames;
    const TCustomUndo* before = doc.HistoryCursor > 0 ? doc.LastUndo() : nullptr;
    auto pushed = [&]() -> TCustomUndo* {
        TCustomUndo* last = doc.HistoryCursor > 0 ? doc.LastUndo() : nullptr;
        return last != before ? last : nullptr;
    };
    auto giveBack = [&] {
        c.Main->Status().SetProgress(0);
        c.Main->Status().ShowWork({});
        if (TCustomUndo* step = pushed()) {
            step->Undo();
            doc.CancelLastUndo();
        }
    };
    std::optional<TWorkStopKey> escape;
    try {
        TWaitCursor wait;
        formedit::TBusyScope busy(c.Main);
        std::optional<TStopOnQuitSignal> stopping;
        if (stoppable) {
            escape.emplace(c.Main);
            stopping.emplace();
            StopIfQuitSignal();
        }
        c.Main->Status().ShowWork(work);
        change();
    } catch (const EQuitSignal&) {
        giveBack();
        // Stopped by Escape: the document is as it was, and the program goes on.
        if (escape && escape->Pressed() && QuitSignalNumber() == 0) return;
        throw;
    } catch (...) {
        giveBack();
        throw;
    }
    c.Main->Status().SetProgress(0);
    c.Main->Status().ShowWork({});
}

// The words of an all-frames command in the status bar while it runs: the command's name as its menu shows
// it, which the words place under All Frames (its caption elsewhere, as in the history, says so itself).
QString WorkText(const char* actionKey) {
    return QString::fromStdString(
        Format(LangOr("Message", "AllFramesWorking", "All Frames > %s: working... Esc stops it.").c_str(),
               StripAccelerator(LangOr("ActionName", actionKey, actionKey)).c_str()));
}

// The same with a step holding the whole document.
template <typename Change>
void ChangeAllFrames(const TCommandContext& c, const char* actionKey, bool sizeChanged, Change change) {
    ChangeDocument(
        c,
        [&] {
            c.Frames->AddDrawAllUndo(ActionCaption(actionKey), sizeChanged);
            change();
        },
        true, WorkText(actionKey));
}

bool AffectedLayer(TCustomLayer& layer, bool includeInvisible) {
    return !layer.Temporary && layer.Lock != lkLocked && (layer.Visible || includeInvisible) &&
           layer.IsPixelLayer() && layer.GetSurface() != nullptr;
}

void actFormatFlipExecute(const TCommandContext& c) {
    bool include = false;
    if (!AskIncludeInvisibleLayers(c, include)) return;
    std::unique_ptr<TFlipHAllUndo> step;
    if (c.Id == TActionId::actFormatFlipH)
        step = std::make_unique<TFlipHAllUndo>(c.Frames, include);
    else
        step = std::make_unique<TFlipVAllUndo>(c.Frames, include);
    // The flip is its own inverse: performing it is its redo.
    ChangeDocument(c, [&] { layercmd::PushAndPerform(*c.Frames, std::move(step)); });
}

void actFormatRotateExecute(const TCommandContext& c) {
    if (CheckAllFramesLocked(c, true)) return;
    TFastLayerList& stack = *c.Layers;
    stack.Refresh();
    TRotateParams params;
    std::unique_ptr<TDIBSurface> preview;
    const TFrame* frame = stack.GetFrame();
    params.Source = PreviewSource(*stack.Composite->Surface, frame != nullptr ? frame->TransColor : -1, preview);
    params.CenterEnabled = false;
    params.AllFrames = true;
    params.Antialias = c.Frames->Antialias;
    const bool ok = ExecuteFormRotate(c.Main, params);
    c.Main->Status().SetProgress(0);
    if (!ok) return;
    bool include = false;
    if (!AskIncludeInvisibleLayers(c, include)) return;
    TRect bounds = stack.Composite->Surface->GetBounds();
    RotateRectBounds(bounds, params.Angle);
    CheckFrameListSize(*c.Frames, bounds.Width(), bounds.Height());
    const uint32_t fill = LiftFillValue(*c.Main);
    ChangeAllFrames(c, "AllFramesRotate", true, [&] {
        c.Frames->RotateAll(params.Antialias, AppSettings.UseSecondColor, params.Angle, fill, include);
    });
}

// The surfaces of the current frame a preview works on: the layers without Lock 1 and, unless
// transparency is locked, their alpha planes.
std::vector<TDIBSurface*> CurrentFrameTargets(TFastLayerList& stack) {
    std::vector<TDIBSurface*> targets;
    for (int32_t i = 0; i < stack.Count(); ++i) {
        TCustomLayer* layer = stack.GetLayer(i);
        if (layer->Temporary || layer->Lock == lkLocked || !layer->IsPixelLayer()) continue;
        TDIBSurface* surface = layer->GetSurface();
        if (surface == nullptr) continue;
        targets.push_back(surface);
        if (layer->HasAlpha() && surface->AlphaPlane && layer->Lock != lkTransLocked)
            targets.push_back(surface->AlphaPlane.get());
    }
    return targets;
}

void actFormatScrollExecute(const TCommandContext& c) {
    TFastLayerList& stack = *c.Layers;
    TScrollParams params;
    params.ImageWidth = stack.GetWidth();
    params.ImageHeight = stack.GetHeight();
    params.CaptionKey = "AllFramesScroll";
    params.Targets = CurrentFrameTargets(stack);
    auto redraw = [&] { ShowPreview(c, stack); };
    bool ok = false;
    {
        TFormScroll form(c.Main);
        form.OnChange = redraw;
        form.SetParams(params);
        ok = form.exec() == QDialog::Accepted;
        params = form.GetParams();
        // The step scrolls every frame, this one included, from where it was.
        form.RestoreTargets();
    }
    redraw();
    bool include = false;
    if (!ok || (params.OffsetX == 0 && params.OffsetY == 0) || !AskIncludeInvisibleLayers(c, include)) return;
    auto step = std::make_unique<TScrollAllUndo>(c.Frames, params.OffsetX, params.OffsetY, include);
    ChangeDocument(c, [&] { layercmd::PushAndPerform(*c.Frames, std::move(step)); });
}

// The adjustment applied to a colour table through a one-pixel paletted surface (not indexed: the
// table itself changes).
void AdjustTable(TFormBright& form, TColorTable& table) {
    TDIBSurface probe;
    probe.SetSwappable(false);
    probe.SetSize(1, 1, 8);
    probe.ColorTable = table;
    probe.UpdatePalette();
    form.ApplyToSurface(probe, false);
    table = probe.ColorTable;
}

// One layer adjusted from saved (its pixels before), its transparent pixels kept as asked.
void AdjustLayer(TFormBright& form, TCustomLayer& layer, TDIBSurface& saved) {
    TDIBSurface& surface = *layer.GetSurface();
    surface.ShareFrom(saved);
    const bool keep = form.GetPreserveTransparency();
    std::optional<THeldLayerKeys> held;
    if (keep || layer.Lock == lkTransLocked) held.emplace(layer);
    auto change = [&form](TDIBSurface& s) { form.ApplyToSurface(s, false); };
    change(surface);
    if (keep || layer.HasAlpha() || layer.Lock == lkTransLocked)
        RestoreShownTransparentPixels(surface, saved, layer.HasAlpha(), KeysShownBy(layer, layer));
    if (held)
        held->Place();
    else if (!layer.HasAlpha())
        KeepOpaquePixels(surface, saved, KeysShownBy(layer, layer), change);
    layer.SetChanged();
}

void actFormatColorExecute(const TCommandContext& c) {
    TFrameList& doc = *c.Frames;
    TFastLayerList& stack = *c.Layers;
    const bool paletted = doc.GetBpp() <= 8;
    // The current frame's saved state for the preview: its layers' pixels, or its palette.
    std::vector<std::pair<TCustomLayer*, std::unique_ptr<TDIBSurface>>> saved;
    TDIBSurface& composite = *stack.Composite->Surface;
    const TColorTable savedTable = composite.ColorTable;
    if (!paletted) {
        for (int32_t i = 0; i < stack.Count(); ++i) {
            TCustomLayer* layer = stack.GetLayer(i);
            if (!AffectedLayer(*layer, true)) continue;
            auto copy = std::make_unique<TDIBSurface>();
            copy->SetSwappable(false);
            copy->ShareFrom(*layer->GetSurface());
            saved.emplace_back(layer, std::move(copy));
        }
    }
    auto putBack = [&] {
        if (paletted) {
            composite.ColorTable = savedTable;
            composite.UpdatePalette();
            stack.SpreadPalette();
        } else {
            for (auto& [layer, copy] : saved) {
                layer->GetSurface()->ShareFrom(*copy);
                layer->SetChanged();
            }
        }
        stack.Invalidate();
    };
    TFormBright form(c.Main);
    form.SetPresetFile(UserDataFolder.empty() ? std::string() : UserDataFolder + "ColorSet.ini");
    form.SetPreserveTransparencyVisible(!paletted);
    form.OnChange = [&](TFormBright& f) {
        if (paletted) {
            TColorTable table = savedTable;
            AdjustTable(f, table);
            composite.ColorTable = table;
            composite.UpdatePalette();
            stack.SpreadPalette();
        } else {
            for (auto& [layer, copy] : saved)
                AdjustLayer(f, *layer, *copy);
        }
        ShowPreview(c, stack);
    };
    bool ok = false;
    try {
        ok = form.exec() == QDialog::Accepted;
    } catch (...) {
        putBack();
        throw;
    }
    putBack();
    saved.clear();
    bool include = true;
    if (ok && !paletted) ok = AskIncludeInvisibleLayers(c, include);
    if (!ok) return;
    // Every frame's palette (or the shared one) or every frame's layers: the whole document is the step.
    ChangeAllFrames(c, "AllFramesAdjustColor", false, [&] {
        if (paletted) {
            ApplyToPalettes(doc, [&](TColorTable& table) { AdjustTable(form, table); });
            return;
        }
        for (int32_t f = 0; f < doc.Count(); ++f) {
            TFastLayerList& frame = *doc.GetFrameRaw(f)->Layers;
            for (int32_t i = 0; i < frame.Count(); ++i) {
                TCustomLayer* layer = frame.GetLayer(i);
                if (!AffectedLayer(*layer, include)) continue;
                TDIBSurface before;
                before.SetSwappable(false);
                before.ShareFrom(*layer->GetSurface());
                AdjustLayer(form, *layer, before);
            }
            c.Main->Status().SetProgress((f + 1) * 100 / doc.Count());
        }
        doc.RefreshAll();
    });
}

void actFormatNegaExecute(const TCommandContext& c) {
    bool include = true;
    if (c.Frames->GetBpp() > 8 && !AskIncludeInvisibleLayers(c, include)) return;
    ChangeAllFrames(c, "AllFramesNegative", false,
                    [&] { NegateFrameList(*c.Frames, include, ProgressOf(c)); });
}

void actFormatGrayExecute(const TCommandContext& c) {
    TFrameList& doc = *c.Frames;
    bool include = true;
    bool to8Bits = false;
    if (doc.GetBpp() > 8) {
        // A locked layer cannot change, and a transparency lock cannot hold at 8 bits: the depth stays.
        if (doc.AnyLayerHasLock(lkLocked) || doc.AnyLayerHasLock(lkTransLocked)) {
            if (!AskIncludeInvisibleLayers(c, include)) return;
        } else {
            const int32_t answer = ShowMessageBox(LangOr("Message", "Change8bpp", "Convert to 8 bits?"),
                                                  MainCaption, miWarning, mbYesNo);
            to8Bits = answer == mrYes;
            if (!to8Bits && !AskIncludeInvisibleLayers(c, include)) return;
        }
    } else if (CheckAllFramesLocked(c, true)) {
        // At 8 bits and below the palettes turn grey, which would change a locked layer too.
        return;
    }
    ChangeAllFrames(c, "AllFramesGrayscale", false,
                    [&] { GreyscaleFrameList(doc, to8Bits, include, ProgressOf(c)); });
}

void actFormatFileExecute(const TCommandContext& c) {
    TConvParams params;
    if (!ExecuteFormConv(c.Main, c.Frames->GetBpp(), params)) return;
    ChangeAllFrames(c, "AllFramesColorDepth", false, [&] {
        ConvertFrameListColorDepth(*c.Frames, params.ConversionType, params.BitCount, params.ColorCount - 1,
                                   params.Dither, ProgressOf(c));
    });
}

void actFormatResampleExecute(const TCommandContext& c) {
    TResampleParams params{c.Layers->GetWidth(), c.Layers->GetHeight()};
    if (!ExecuteFormResample(c.Main, params)) return;
    CheckFrameListSize(*c.Frames, params.NewWidth, params.NewHeight);
    ChangeAllFrames(c, "AllFramesResample", true, [&] {
        ResampleFrameList(*c.Frames, params.NewWidth, params.NewHeight, params.Smooth, ProgressOf(c));
    });
}

void actFormatExpandExecute(const TCommandContext& c) {
    TExpandParams params{c.Layers->GetWidth(), c.Layers->GetHeight()};
    if (!ExecuteFormExpand(c.Main, params)) return;
    CheckFrameListSize(*c.Frames, params.NewWidth, params.NewHeight);
    const bool useFill = AppSettings.UseSecondColor;
    const uint32_t fill = LiftFillValue(*c.Main);
    ChangeAllFrames(c, "AllFramesEnlargeCanvas", true, [&] {
        ExpandFrameList(*c.Frames, params.NewWidth, params.NewHeight, params.Anchor, useFill, fill,
                        ProgressOf(c));
    });
}

// The selection's bounds cut to the frame.
TRect SelectionInFrame(const TFastLayerList& stack) {
    const TRect b = stack.Selection->Bounds;
    return {std::max(b.Left, 0), std::max(b.Top, 0), std::min(b.Right, stack.GetWidth()),
            std::min(b.Bottom, stack.GetHeight())};
}

bool actFormatTrimUpdate(const TCommandContext& c) {
    const TFastLayerList& stack = *c.Layers;
    const TRect r = SelectionInFrame(stack);
    return stack.SelectionActive && stack.IsFloatUntransformed() && r.Right > r.Left && r.Bottom > r.Top &&
           r != TRect{0, 0, stack.GetWidth(), stack.GetHeight()};
}

void actFormatTrimExecute(const TCommandContext& c) {
    TFastLayerList& stack = *c.Layers;
    const TRect r = SelectionInFrame(stack);
    if (r.Right <= r.Left || r.Bottom <= r.Top) return;
    stack.SetSelectionActive(false);
    ChangeAllFrames(c, "AllFramesCrop", true, [&] { CropFrameList(*c.Frames, r, ProgressOf(c)); });
    c.Window->Tools().UpdateSelectionCursor();
}

void actFormatCropAutoExecute(const TCommandContext& c) {
    c.Layers->SetSelectionActive(false);
    bool include = false;
    if (!AskIncludeInvisibleLayers(c, include)) return;
    // The engine pushes its step only when it crops; a document already tight stays as it is.
    ChangeDocument(
        c,
        [&] {
            AutoCropFrameList(*c.Frames, true, ActionCaption("AllFramesFitToImage"), include, ProgressOf(c));
        },
        true);
}

// The border strips outside kept shown in a 2 x 2 black and white check over the current frame.
void RemoveBorderPreview(const TCommandContext& c, const TRect& kept) {
    TFastLayerList& stack = *c.Layers;
    stack.Update();
    TDIBSurface& composite = *stack.Composite->Surface;
    TDIBSurface& surface = *stack.GetOverlay()->Surface;
    surface.Draw(0, 0, composite, composite.GetBounds());
    const uint32_t black = surface.ColorToPixel(0), white = surface.ColorToPixel(0xFFFFFF);
    const int32_t w = surface.Width, h = surface.Height;
    const TRect strips[4] = {
        {0, 0, kept.Left, h}, {0, 0, w, kept.Top}, {kept.Right, 0, w, h}, {0, kept.Bottom, w, h}};
    for (const TRect& r : strips)
        for (int32_t y = std::max(r.Top, 0); y < std::min(r.Bottom, h); ++y)
            for (int32_t x = std::max(r.Left, 0); x < std::min(r.Right, w); ++x)
                surface.SetPixel(x, y, ((x ^ y) & 1) == 0 ? black : white);
    stack.OverlayChanged();
}

void actFormatRemoveExecute(const TCommandContext& c) {
    TFastLayerList& stack = *c.Layers;
    TRemoveBorderParams params{stack.GetWidth(), stack.GetHeight()};
    bool ok = false;
    try {
        ok = ExecuteFormRemove(c.Main, params, [&](const TRect& kept) { RemoveBorderPreview(c, kept); });
    } catch (...) {
        stack.RemoveOverlay();
        throw;
    }
    stack.RemoveOverlay();
    const TRect kept = params.KeptRect();
    if (!ok || kept.Right <= kept.Left || kept.Bottom <= kept.Top) return;
    ChangeAllFrames(c, "AllFramesRemoveBorder", true, [&] { CropFrameList(*c.Frames, kept, ProgressOf(c)); });
    c.Window->Tools().UpdateSelectionCursor();
}

void actFormatSlopeExecute(const TCommandContext& c) {
    TFastLayerList& stack = *c.Layers;
    TSlopeParams params;
    params.ImageWidth = stack.GetWidth();
    params.ImageHeight = stack.GetHeight();
    params.Targets = CurrentFrameTargets(stack);
    // Every frame, this one included, is sheared by the step from where it was.
    params.KeepPreview = false;
    auto redraw = [&] { ShowPreview(c, stack); };
    const bool ok = ExecuteFormSlope(c.Main, params, redraw);
    redraw();
    bool include = false;
    if (!ok || params.Step == 0 || !AskIncludeInvisibleLayers(c, include)) return;
    TFrameList& doc = *c.Frames;
    ChangeAllFrames(c, "AllFramesSlope", false, [&] {
        const bool vertical = params.SlopeType == 1;
        for (int32_t f = 0; f < doc.Count(); ++f) {
            TFastLayerList& frame = *doc.GetFrameRaw(f)->Layers;
            for (int32_t i = 0; i < frame.Count(); ++i) {
                TCustomLayer* layer = frame.GetLayer(i);
                if (!AffectedLayer(*layer, include)) continue;
                TDIBSurface& surface = *layer->GetSurface();
                surface.Skew(vertical, params.Step);
                if (layer->HasAlpha() && surface.AlphaPlane && layer->Lock != lkTransLocked)
                    surface.AlphaPlane->Skew(vertical, params.Step);
            }
            frame.Invalidate();
            c.Main->Status().SetProgress((f + 1) * 100 / doc.Count());
        }
        doc.RefreshAll();
    });
}

void actFormatSeparateExecute(const TCommandContext& c) {
    TFrameList& doc = *c.Frames;
    TFastLayerList& first = *doc.GetFrameRaw(0)->Layers;
    const TRect whole{0, 0, first.GetWidth(), first.GetHeight()};
    TRect area;
    {
        TWaitCursor wait;
        // Only a look at the frames: a quit signal ends it with nothing changed.
        TStopOnQuitSignal stoppable;
        area = AnimatedArea(doc, ProgressOf(c));
    }
    c.Main->Status().SetProgress(0);
    if (area.Right <= area.Left || area.Bottom <= area.Top || area == whole) {
        ShowMessageBox(LangOr("Message", "CantSeparateAnime", "There is no animated area to separate."),
                       MainCaption, miInformation);
        return;
    }
    // The animation: every frame cut to the area.
    c.Main->OpenInNewWindow([&](TDocumentWindow* window) {
        TFrameList copy;
        copy.AssignFrom(doc, true);
        CropFrameList(copy, area, ProgressOf(c));
        window->LoadFromDocument(copy);
        return true;
    });
    // The background: frame 0 with the area cleared.
    c.Main->OpenInNewWindow([&](TDocumentWindow* window) {
        TFrameList copy;
        copy.AssignFrom(doc, true);
        while (copy.Count() > 1)
            copy.DeleteFrame(copy.Count() - 1);
        TFrame& frame = *copy.GetFrameRaw(0);
        TFastLayerList& stack = *frame.Layers;
        if (TFastLayer* layer = SingleAlphaLayerOf(stack)) {
            layer->Surface->AlphaPlane->FillRect(area, 0);
        } else {
            for (int32_t i = 0; i < stack.Count(); ++i)
                if (TCustomLayer* layer = stack.GetLayer(i); layer->IsPixelLayer() && layer->GetSurface())
                    layer->GetSurface()->FillRect(area, static_cast<uint32_t>(std::max(frame.TransColor, 0)));
        }
        stack.Invalidate();
        window->LoadFromFrame(frame);
        return true;
    });
    c.Main->Status().SetProgress(0);
}

} // namespace

void RegisterFormatCommands(TFormMain& main, TCommandRegistry& registry) {
    (void)main;
    // Like the rest of the category they wait for a selection to end, except the crop to it.
    const uint32_t needs = cnWindow | cnNoSelection;
    registry.Add({TActionId::actFormatFlipH, TActionId::actFormatFlipV}, needs, actFormatFlipExecute);
    registry.Add(TActionId::actFormatRotate, needs, actFormatRotateExecute);
    registry.Add(TActionId::actFormatScroll, needs, actFormatScrollExecute);
    registry.Add(TActionId::actFormatColor, needs, actFormatColorExecute);
    registry.Add(TActionId::actFormatNega, needs, actFormatNegaExecute);
    registry.Add(TActionId::actFormatGray, needs, actFormatGrayExecute);
    registry.Add(TActionId::actFormatFile, needs, actFormatFileExecute);
    registry.Add(TActionId::actFormatResample, needs, actFormatResampleExecute);
    registry.Add(TActionId::actFormatExpand, needs, actFormatExpandExecute);
    registry.Add(TActionId::actFormatTrim, cnSelection | cnNoSpline, actFormatTrimExecute,
                 actFormatTrimUpdate);
    registry.Add(TActionId::actFormatCropAuto, needs, actFormatCropAutoExecute);
    registry.Add(TActionId::actFormatRemove, needs, actFormatRemoveExecute);
    registry.Add(TActionId::actFormatSlope, needs, actFormatSlopeExecute);
    registry.Add(TActionId::actFormatSeparate, cnWindow | cnNoSpline, actFormatSeparateExecute);
}

} // namespace vell
