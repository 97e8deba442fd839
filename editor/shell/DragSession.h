#pragma once
// What one press of the mouse on the canvas sets going: the document window starts a session at each
// press and hands it to the tool on the press, on every move and on the release. The session stays
// until the next press, so the tool's last stroke can still be looked at after the release.
#include "platform/Geometry.h"

#include <QPoint>

#include <cstdint>
#include <memory>
#include <vector>

namespace vell {

class TDIBSurface;
class TStrokeUndo;

struct TDragSession {
    // TToolHost::TDragState: 0 none, 1 drawing, 2 scrolling, 3 and above moving or turning the selection,
    // 13 right button.
    uint8_t State = 0;
    // The press point (image pixels; corners for the corner tools), moved on by tools that draw from it.
    TPoint LastPoint{};
    // The layer area the stroke painted, and the part the last stamp run painted.
    TRect DamageRect{};
    TRect EnumRect{};
    // The lasso's points so far.
    std::vector<TPoint> LassoPoints;
    // The pen's first move after the press is still to come.
    bool FirstMovePending = false;
    // From the pointer to the dragged selection's top left.
    TPoint MoveOffset{};
    // Layer-sized, 1 bit: the pixels this stroke painted already (kept from session to session).
    std::unique_ptr<TDIBSurface> StrokeMask;
    // The undo step of the stroke being drawn; nullptr between strokes.
    TStrokeUndo* StrokeStep = nullptr;
    // The last mouse position for drag scrolling (screen) and the press point (paint box).
    QPoint LastScreenPoint;
    QPoint DownClientPoint;
    // The rotation handle's offset angle of the current turning drag.
    double HandleAngle = 0;
    // The selection's rectangle when one of its handles was grabbed.
    TRect GrabBounds{};
};

// A corner drag of the selection (State 4 to 7) with Shift: r keeps the natural size's aspect, the
// opposite corner fixed.
TRect KeepAspect(uint8_t state, TRect r, int32_t naturalWidth, int32_t naturalHeight);
// The float's rectangle (unturned, as the float keeps it) once the handle of state (4 to 11), grabbed
// on bounds at the image point from, is pulled to the image point to, the handles being where the float
// shows them: turned by angle. After a quarter turn the handle's side goes to the pointer; after any
// other it moves as far as the pointer did along the turned side. The side or corner opposite the
// handle stays where it shows; Shift at a corner keeps the aspect of natural.
TRect PulledRect(const TRect& bounds, double angle, uint8_t state, TPoint from, TPoint to, bool keepAspect,
                 const TRect& natural);

} // namespace vell
