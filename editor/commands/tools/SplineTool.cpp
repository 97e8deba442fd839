// The spline: vertices put down by clicks, shown as the curve through them while they are put down and
// drawn at a right click.
#include "editor/commands/tools/ToolSupport.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"

#include <memory>

namespace vell {

namespace {

class TSplineTool : public TTool {
public:
    bool PicksWithModifier() const override { return true; }
    bool PaintsLayer() const override { return true; }
    bool TakesVertices() const override { return true; }
    bool StampsVertices() const override { return true; }
    bool CurvesVertices() const override { return true; }

    bool LeftDown(TFormEdit& window, TDragSession&, Qt::KeyboardModifiers, QPoint) const override {
        if (window.ToolGuardsRefuse()) return false;
        window.SetLineMode(1);
        return true;
    }

    void Release(TFormEdit& window, TDragSession&, Qt::KeyboardModifiers, QPoint) const override {
        ReleaseVertexOrLine(window);
    }

    bool RightRelease(TFormEdit& window, TDragSession&) const override {
        if (window.Polyline().GetCount() == 0) return false;
        DrawPendingVertices(window, true);
        return true;
    }

    void AddHints(const TFormEdit& window, QStringList& parts) const override {
        const int32_t points = window.Polyline().GetCount();
        if (window.Drag().State != TFormEdit::dsNone) return;
        if (points >= 2) parts << QStringLiteral("Shift: ") + HintText("VerticalOrHorizontalLine");
        if (points > 1) parts << QStringLiteral("Esc: ") + HintText("CancelLastVertex");
    }
};

} // namespace

void RegisterSplineTool(TToolRegistry& tools) {
    tools.Register(dtSpline, std::make_shared<TSplineTool>());
}

} // namespace vell
