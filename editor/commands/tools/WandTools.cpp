// The magic wand (the connected pixels like the one clicked) and the colour wand (every pixel of its
// colour). On an active selection a press grabs it; with Shift or the modifier key it adds or subtracts.
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "editor/commands/tools/ToolSupport.h"
#include "editor/shell/Cursors.h"
#include "editor/shell/ToolHost.h"
#include "widgets/WaitCursor.h"

#include <memory>

namespace vell {

namespace {

class TWandTool : public TTool {
public:
    // similar: the colour wand.
    explicit TWandTool(bool similar) : FSimilar(similar) {}

    bool SelectsArea() const override { return true; }
    TBesideImage BesideImage() const override { return TBesideImage::Ignore; }
    int SelectionCursor(bool add) const override { return add ? crSelWandAdd : crSelWandRemove; }

    bool LeftDown(TToolHost& host, TDragSession& session, Qt::KeyboardModifiers, QPoint p) const override {
        TFastLayerList* stack = host.CurrentLayers();
        const bool active = stack->SelectionActive;
        const TRect visible = host.VisibleRect();
        const int32_t hit =
            active ? stack->Selection->HitTest(p.x() + visible.Left, p.y() + visible.Top, host.Zoom()) : 0;
        if (hit != 0 && host.SelectionMode() == 0) {
            host.GrabSelection(hit);
        } else if (!active || host.SelectionMode() != 0) {
            if (TCustomLayer* layer = host.ToolLayer()) {
                // The new selection is announced; the canvas follows it.
                TWaitCursor wait;
                const bool add = !active || host.SelectionMode() == 1;
                if (FSimilar)
                    layer->MagicWandSimilar(session.LastPoint.X, session.LastPoint.Y, add);
                else
                    layer->MagicWand(session.LastPoint.X, session.LastPoint.Y, add);
            }
        }
        return true;
    }

    void RightDown(TToolHost& host, TDragSession&, Qt::KeyboardModifiers, QPoint) const override {
        host.DropSelectionByRightClick();
    }

    void AddHints(const TToolHost& host, QStringList& parts) const override {
        AddSelectionHints(host, parts);
    }

private:
    bool FSimilar;
};

} // namespace

void RegisterWandTools(TToolRegistry& tools) {
    tools.Register(dtMagicWand, std::make_shared<TWandTool>(false));
    tools.Register(dtColorWand, std::make_shared<TWandTool>(true));
}

} // namespace vell
