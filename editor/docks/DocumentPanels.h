#pragma once
// The layer panel and the frame strip as views of a document: they observe the document of the window
// that has the panels (TFormMain::PanelsBound) and follow its announcements by themselves (frames ->
// the cells again, layers of the shown frame -> the rows again, pixels or a palette -> the thumbnails,
// current frame, layer and chosen frames -> the active cell, row and the selected cells). What the user
// picks in them goes to the window (SetFrameIndex, SetLayerIndex, SetSelectedFrames), never the
// other way round; a row or cell dropped on the document area's background opens as a new image.
#include "editor/shell/DocumentWindow.h"

#include <QObject>

#include <cstdint>
#include <map>

namespace vell {

class TFormMain;
class TFrameList;
class TQrFrameListBox;
class TQrLayerListBox;
struct TDocumentChange;

class TDocumentPanels : public QObject {
    Q_OBJECT
public:
    // Owned by main; the panels are main's layer panel and frame strip.
    explicit TDocumentPanels(TFormMain& main);
    ~TDocumentPanels() override;
    // main's panels' observer; nullptr without one.
    static TDocumentPanels* Of(const TFormMain& main);
    // The window whose document the panels show; nullptr for none.
    TDocumentWindow* Window() const;

private:
    // Observes window's document (or none) and shows it whole.
    void Bind(TDocumentWindow* window);
    void Release(TDocumentWindow* window);
    void DocumentChange(const TDocumentChange& change);
    // The view's own bits of what changed (captions, thumbnails the shell was told of).
    void WindowChanged(TDocumentWindow* window, uint32_t what);
    void BusyEnded();
    void FillCells();
    void FillRows();
    void ShowActiveCell();
    void ShowActiveRow();
    // Names, marks and thumbnails of the rows; the rows again when they no longer match the layers.
    void RefreshRows();
    void RecaptionCells();
    // The frame index the window shows, within the document.
    int32_t ShownFrame() const;
    bool RowsMatchLayers() const;
    TQrFrameListBox* Strip() const;
    TQrLayerListBox* Rows() const;

    TFormMain& FMain;
    TDocumentWindowRef FWindow;
    // Kept beside the window: the document goes before the window's QObject does.
    TFrameList* FDocument = nullptr;
    int32_t FObserverId = 0;
    // Frames or layers changed, or pixels, while the main window was busy: shown when it is free.
    bool FRebindPending = false;
    bool FThumbnailsPending = false;
    // The layer panel's scroll position of each window while another one has the panels.
    std::map<const TDocumentWindow*, int32_t> FRowScroll;
};

} // namespace vell
