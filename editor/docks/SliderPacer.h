#pragma once
// The pace of the palette edits a colour slider makes while it is dragged over an entry of an indexed
// image. Each edit changes the document's palette (every frame's, when the frames share one) and the
// views follow it in the next pass of the event loop, which on a long animation costs more than a screen
// frame. While a bar is dragged an edit is held when the last one has not been shown yet, or while the
// event loop has not had as much time for the user since as the last edit took; the newest held edit is
// made once it is due, at the release of the bar, or before a key reaches anything. Edits made any other
// way (typed, stepped, one click) are made at once.
#include <QList>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class QWidget;

namespace vell {

class TSliderPacer : public QObject {
public:
    // apply makes the edit of entry to colour (a colour value).
    using TApply = std::function<void(int32_t entry, int32_t colour)>;
    TSliderPacer(TApply apply, QObject* parent);
    // A bar's box, whose press and release begin and end a drag.
    void WatchBar(QWidget* box);
    void Edit(int32_t entry, int32_t colour);
    // Makes a held edit now.
    void Flush();
    bool Holding() const { return FHeld.has_value(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TEdit {
        int32_t Entry;
        int32_t Colour;
    };
    void Apply(TEdit edit);
    void StartTimer();

    TApply FApply;
    QList<QObject*> FBoxes;
    std::optional<TEdit> FHeld;
    bool FDragging = false;
    // An edit made whose views have not been brought up to date yet.
    bool FSettling = false;
    std::chrono::steady_clock::time_point FDue{};
    QTimer FTimer;
};

} // namespace vell
