// The spline: vertices put down by clicks, shown as the curve through them while they are put down and
// drawn at a right click.
#include "editor/commands/tools/ToolSupport.h"
#include "editor/shell/ToolHost.h"

#include <memory>

namespace vell {

namespace {

// Works by clicks alone: each accepted press sets line mode 1, and the tool itself never sets mode
// 2, the dragged line. Releases collect the vertices in the host's Polyline, and the right release
// turns them into one stroke.
class TSplineTool : public TTool {
public:
    bool PicksWithModifier() const override { return true; }
    bool PaintsLayer() const override { return true; }
    bool TakesVertices() const override { return true; }
    bool StampsVertices() const override { return true; }
    bool CurvesVertices() const override { return true; }

    bool LeftDown(TToolHost& host, TDragSession&, Qt::KeyboardModifiers, QPoint) const override {
        // A refused press must not set the mode, or its release would add a vertex.
        if (host.ToolGuardsRefuse()) return false;
        host.SetLineMode(1);
        return true;
    }

    void Release(TToolHost& host, TDragSession&, Qt::KeyboardModifiers, QPoint) const override {
        ReleaseVertexOrLine(host);
    }

    bool RightRelease(TToolHost& host, TDragSession&) const override {
        // False reports that there was no curve to end.
        if (host.Polyline().GetCount() == 0) return false;
        // True asks for the curve instead of straight pieces; the call also clears the vertices
        // and the line mode.
        DrawPendingVertices(host, true);
        return true;
    }

    void AddHints(const TToolHost& host, QStringList& parts) const override {
        // The first click puts down two points, so both hints show from then on, between clicks.
        const int32_t points = host.Polyline().GetCount();
        if (host.Drag().State != TToolHost::dsNone) return;
        if (points >= 2) parts << QStringLiteral("Shift: ") + HintText("VerticalOrHorizontalLine");
        if (points > 1) parts << QStringLiteral("Esc: ") + HintText("CancelLastVertex");
    }
};

} // namespace

void RegisterSplineTool(TToolRegistry& tools) {
    tools.Register(dtSpline, std::make_shared<TSplineTool>());
}

} // namespace vell
