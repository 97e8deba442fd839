#pragma once
// What the tool families share: the stamps their walks call, the vertices put down by clicks, the
// pending line or curve drawn as one stroke, the hint texts, and each family's registration.
#include "document/LayerShapes.h"
#include "editor/shell/ColorState.h"
#include "editor/shell/Tool.h"
#include "editor/shell/ToolHost.h"
#include "editor/shell/ToolSettings.h"
#include "raster/Spline.h"

#include <QString>

namespace vell {

class TToolHost;

// The pen's and the colour replacer's stamp; data is the window.
void PenStampProc(void* data, TCustomLayer* layer, int32_t x, int32_t y);
void ReplaceStampProc(void* data, TCustomLayer* layer, int32_t x, int32_t y);
// The stamp of a line drawn for the tool the temporary line came from.
TLayerPixelProc LineStampProc(const TToolHost& host);
QString HintText(const char* key);
// The smallest rectangle holding both (an empty one counts not); the common part, empty when none.
TRect JoinRects(const TRect& a, const TRect& b);
TRect CommonRect(const TRect& a, const TRect& b);
// The release of a click that puts down a vertex: the first click puts down two (the second follows the
// mouse).
void AddClickedVertex(TToolHost& host);
// The release of the line tools: a vertex put down by a click, or the dragged line drawn as one step.
void ReleaseVertexOrLine(TToolHost& host);
// A left press of the area tools (shapes and selections): on the active selection's handles or inside
// it, it grabs the selection; where a selection may start, it starts (polygon: by clicks). False when
// the layer refused.
bool GrabOrStartArea(TToolHost& host, QPoint p, bool polygon);
// The hints of the selection tools while a selection is active and nothing is dragged.
void AddSelectionHints(const TToolHost& host, QStringList& parts);
// "Alt: " or "Space: ", by the key that is the modifier key.
QString ModifierPrefix();
// The pending vertices drawn as a connected line or a curve, as one step, and the temporary tool's end.
void DrawPendingVertices(TToolHost& host, bool curve);

void RegisterPenTools(TToolRegistry& tools);
void RegisterShapeTools(TToolRegistry& tools);
void RegisterSelectionTools(TToolRegistry& tools);
void RegisterWandTools(TToolRegistry& tools);
void RegisterMoverTool(TToolRegistry& tools);
void RegisterFillTool(TToolRegistry& tools);
void RegisterZoomTool(TToolRegistry& tools);
void RegisterTextTool(TToolRegistry& tools);
void RegisterSplineTool(TToolRegistry& tools);

} // namespace vell
