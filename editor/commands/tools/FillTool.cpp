// The flood fill: a click fills the region like the pixel under it with the tile pattern.
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "document/LayerKeys.h"
#include "document/StrokeUndo.h"
#include "document/TileDIB.h"
#include "document/UndoSteps.h"
#include "editor/commands/tools/ToolSupport.h"
#include "editor/commands/tools/Tools.h"
#include "editor/shell/ToolHost.h"
#include "services/Lang.h"
#include "services/Settings.h"

#include <QGuiApplication>

#include <memory>

namespace vell {

bool FloodFillAt(TToolHost& host, TPoint p) {
    TFastLayerList* stack = host.CurrentLayers();
    TCustomLayer* layer = host.ToolLayer();
    if (stack == nullptr || layer == nullptr || layer->GetSurface() == nullptr) return false;
    if (p.X < 0 || p.Y < 0 || p.X >= stack->GetWidth() || p.Y >= stack->GetHeight()) return false;
    if (host.ToolGuardsRefuse()) return false;
    if (!host.HasColor()) {
        host.Drag().State = TToolHost::dsNone;
        return false;
    }
    TDIBSurface& s = *layer->GetSurface();
    if (layer->Lock == lkTransLocked) {
        // A transparent pixel of a transparency-locked layer is not to be painted.
        if (layer->HasAlpha()) {
            if (s.AlphaPlane && s.AlphaPlane->GetPixel(p.X, p.Y) == 0) return false;
        } else if (TShownKeyTest(*layer).Match(s.GetPixel(p.X, p.Y))) {
            return false;
        }
    }
    host.SetPattern(host.TilePattern());
    if (host.Pattern() == nullptr) return false;
    // The setting runs 0-100. An alpha difference is a fraction of 255, so /100 spans it; the colour
    // distance is the root of a YIQ difference in 0-255 units, so /10 (up to 10) is what reaches across
    // visibly different colours, as the wands scale theirs.
    const double tolerance = AppSettings.FillVal;
    const TFillTolerance fillTolerance{.Alpha = tolerance / 100, .Color = tolerance / 10};
    // A dry run finds the region first, so the step keeps only the tiles the fill will change rather
    // than a copy of the whole layer.
    TRect region{};
    {
        TDIBSurface visited;
        visited.SetSwappable(false);
        visited.SetSize(s.Width, s.Height, 1);
        visited.FillRect(visited.GetBounds(), 0);
        TFloodParams dry;
        dry.UseAlpha = layer->HasAlpha();
        dry.StartColor = s.GetPixel(p.X, p.Y);
        dry.StartAlpha = dry.UseAlpha && s.AlphaPlane ? s.AlphaPlane->GetPixel(p.X, p.Y) & 0xFF : 0;
        dry.Tolerance = fillTolerance;
        dry.Visited = &visited;
        dry.Damaged = &region;
        layer->FloodRegion(p.X, p.Y, dry);
    }
    host.Drag().StrokeStep =
        AddStrokeUndo(*host.Document(), layer,
                      LangManager ? LangManager->GetText("ActionName", "ToolFloodFill") : std::string());
    if (host.Drag().StrokeStep != nullptr) host.Drag().StrokeStep->Touch(region);
    TRect damaged{};
    layer->RegionMaskAt(p.X, p.Y, damaged, static_cast<TAlphaMode>(host.PaintMode()),
                        host.Colors().Opacity(), *host.Pattern(), fillTolerance);
    host.Drag().DamageRect = damaged;
    if (host.Drag().StrokeStep != nullptr && host.Document()->LastUndo() == host.Drag().StrokeStep &&
        damaged.IsEmpty())
        host.Document()->CancelLastUndo();
    host.Drag().StrokeStep = nullptr;
    // The fill made its area stale; built again now, the canvas and thumbnails hear of it.
    if (!damaged.IsEmpty()) stack->RefreshArea(damaged);
    host.CommandsChanged();
    return false;
}

namespace {

class TFillTool : public TTool {
public:
    bool PicksWithModifier() const override { return true; }
    bool PaintsLayer() const override { return true; }
    TBesideImage BesideImage() const override { return TBesideImage::Ignore; }

    bool LeftDown(TToolHost& host, TDragSession& session, Qt::KeyboardModifiers, QPoint) const override {
        FloodFillAt(host, session.LastPoint);
        return true;
    }

    void AddHints(const TToolHost&, QStringList& parts) const override {
        parts << QStringLiteral("Shift: ") + HintText("PickUpColorFromCurrentLayer")
              << QStringLiteral("Ctrl: ") + HintText("PickUpColorAsSecondColor");
    }
};

} // namespace

void RegisterFillTool(TToolRegistry& tools) {
    tools.Register(dtFill, std::make_shared<TFillTool>());
}

} // namespace vell
