#pragma once
// One drawing tool as the document window sees it: what kind of tool it is (read by the window's shared
// handling of keys, hover and cursors) and what it does on a press, a drag, a release and in the
// feedback. The tools keep no state of their own: a drag's state is the session the window starts at
// each press and hands to the tool (DragSession.h), so one object serves every window.
// The tools are registered by number (the Tag of each tool action, 0 to 16).
#include "platform/Geometry.h"

#include <QPoint>
#include <QRect>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QCursor;

namespace vell {

class TToolHost;
struct TDragSession;

// What a press beside the image (on the scroll box) does with the tool.
enum class TBesideImage : uint8_t {
    Ignore, // nothing to do there
    Clamp,  // starts at the image's nearest edge
    AsIs    // starts where the press was
};

class TTool {
public:
    virtual ~TTool() = default;

    // ---- kind ----
    // Works on pixel corners (the rectangles and ovals).
    virtual bool UsesCorners() const { return false; }
    // Makes a selection: Shift adds to it, the modifier key subtracts.
    virtual bool SelectsArea() const { return false; }
    // The modifier key turns it into the colour picker.
    virtual bool PicksWithModifier() const { return false; }
    // Paints the layer itself: a floating selection is committed first.
    virtual bool PaintsLayer() const { return false; }
    // Puts down vertices by clicks (lines, curves, polygons).
    virtual bool TakesVertices() const { return false; }
    // Draws its vertices with the pen, and shows them so while they are put down; curves: through them as
    // a curve.
    virtual bool StampsVertices() const { return false; }
    virtual bool CurvesVertices() const { return false; }
    // Stamps the pen brush (its preview follows the mouse).
    virtual bool ShowsBrush() const { return false; }
    // Shift keeps the drag to one axis and the modifier key to equal stair steps.
    virtual bool ConstrainsDrag() const { return false; }
    // The eraser end of a tablet pen paints the transparent colour with it.
    virtual bool Erases() const { return false; }
    // A drag scrolls the view.
    virtual bool ScrollsOnDrag() const { return false; }
    // Below 1, slow moves into the next pixel count only past its middle part.
    virtual double Sensitivity() const { return 1.0; }
    virtual TBesideImage BesideImage() const { return TBesideImage::AsIs; }
    // The cursor slot while adding to (add) or subtracting from the selection.
    virtual int SelectionCursor(bool add) const;
    // The pending vertices join the last to the first.
    virtual bool ClosesOutline() const { return false; }
    // A left press at p (paint-box point) picks a colour instead of drawing.
    virtual bool PicksOnPress(const TToolHost&, QPoint) const { return false; }

    // ---- mouse ----
    // A left press (the session's State already dsDrawing). False: the press ends here, without the stroke's
    // set-up.
    virtual bool LeftDown(TToolHost& host, TDragSession& session, Qt::KeyboardModifiers shift,
                          QPoint p) const;
    // A right press; by default it waits for the release, which picks the colour.
    virtual void RightDown(TToolHost& host, TDragSession& session, Qt::KeyboardModifiers shift,
                           QPoint p) const;
    // A move while drawing; true when lineInfo holds the status line's line (dx, dy, length, step).
    virtual bool DragMove(TToolHost& host, TDragSession& session, TRect& lineInfo) const;
    // The left release after drawing.
    virtual void Release(TToolHost& host, TDragSession& session, Qt::KeyboardModifiers shift,
                         QPoint p) const;
    // The right release; false leaves it to the window, which picks the colour.
    virtual bool RightRelease(TToolHost& host, TDragSession& session) const;
    // A drawing whose release never came is ended.
    virtual void AbortDrag(TToolHost& host, TDragSession& session) const;

    // ---- feedback ----
    // The tool's own hints after the window's (which tell about moving and turning the selection).
    virtual void AddHints(const TToolHost& host, QStringList& parts) const;
    // The rubber band while drawing (image pixels), when no vertices are pending.
    virtual void DragFeedback(const TToolHost& host, std::vector<TPoint>& points) const;
    // The canvas cursor with nothing dragged and the pointer at p (paint-box point); false leaves it.
    virtual bool HoverCursor(const TToolHost& host, QPoint p, QCursor& cursor) const;
};

// The tools by number; a number nobody registered answers with a tool that does nothing.
class TToolRegistry {
public:
    static constexpr int Count = 17;
    // Replaces any tool registered under number before; numbers past the last are ignored.
    void Register(uint8_t number, std::shared_ptr<const TTool> tool);
    const TTool& Find(uint8_t number) const;

private:
    std::array<std::shared_ptr<const TTool>, Count> FTools;
};

// The process's tools, which the editor's installer fills.
TToolRegistry& Tools();

} // namespace vell
