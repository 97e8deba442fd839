// The text tool. Until the text dialog exists a click makes no text; a drag moves an existing text layer.
#include "document/FastLayerList.h"
#include "editor/commands/tools/ToolSupport.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"

#include <memory>

namespace vell {

namespace {

class TTextTool : public TTool {
public:
    bool PicksWithModifier() const override { return true; }
    TBesideImage BesideImage() const override { return TBesideImage::Ignore; }

    bool LeftDown(TFormEdit& window, Qt::KeyboardModifiers, QPoint p) const override {
        if (window.ToolGuardsRefuse()) return false;
        TFastLayerList* stack = window.CurrentLayers();
        const TRect visible = window.ScrollBox()->VisibleRect();
        const int32_t hit =
            stack->HasTextLayer() && stack->SelectionActive
                ? stack->Selection->HitTest(p.x() + visible.Left, p.y() + visible.Top, window.Zoom)
                : 0;
        if (hit != 0)
            window.GrabSelection(shInside);
        else
            window.DragState = TFormEdit::dsNone;
        return true;
    }

    void RightDown(TFormEdit& window, QPoint) const override { window.DropSelectionByRightClick(); }
};

} // namespace

void RegisterTextTool(TToolRegistry& tools) {
    tools.Register(dtText, std::make_shared<TTextTool>());
}

} // namespace vell
