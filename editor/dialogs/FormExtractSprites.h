#pragma once
// The sprite window: a sheet from a file or the clipboard, the background and limits of the search,
// the detection on a worker thread, the sprites in a list and a numbered preview to check, reorder
// and merge, and then the checked sprites opened as one image of frames, as one image each, or
// written as numbered files. A top-level window of its own (not modal) that frees itself when closed;
// it never sees the main window: what it needs from there comes through TExtractSpritesHooks.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QImage>
#include <QWidget>

#include "editor/pipelines/SpriteExtract.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class QTreeWidget;

namespace vell {

class TExtractThread;
class TSpritePreviewBox;

struct TExtractSpritesHooks {
    // The sheet's file; false when cancelled. Default: the image open dialog.
    std::function<bool(QWidget* parent, std::string& fileName)> ChooseSheetFile;
    // The folder of the numbered files; false when cancelled. Default: the folder picker.
    std::function<bool(QWidget* parent, std::string& folder)> ChooseOutputFolder;
    // Opens a new image whose document build fills. Without it the sprites open nowhere.
    std::function<void(const std::function<void(TFrameList& doc)>& build)> OpenNewImage;
};

class TFormExtractSprites : public QWidget {
    Q_OBJECT
public:
    TFormExtractSprites(QWidget* parent, TExtractSpritesHooks hooks);
    ~TFormExtractSprites() override;

    // Reads the sheet; a file that cannot be read is reported and the window keeps what it had.
    bool LoadSource(const std::string& fileName);
    bool LoadSourceFromClipboard();
    bool HasSource() const;
    // Whether a detection is running.
    bool Detecting() const;
    const TSpriteList& Sprites() const { return FSprites; }
    // The preview zoom of every sprite window, 1.0 at first.
    static double Zoom();

    // The actions, by the names the window gives them.
    void actFileExecute();
    void actClipExecute();
    void actDetectExecute();
    void actOptionExecute();
    void actExtractExecute();
    void actMergeExecute();
    void actCheckExecute(bool on);
    void actMoveExecute(bool up);
    void ZoomExecute(int32_t percent);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape closes the window, as it closes a dialog.
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void customEvent(QEvent* event) override;

private:
    void CreateControls();
    QAction* MakeAction(const char* name, const QString& text, void (TFormExtractSprites::*slot)());
    void ReadSettings();
    void StoreSettings();
    void SourceLoaded();
    void FillTransList(bool force);
    int32_t GetTransSource() const;
    void WMExtractDone();
    void FillList();
    std::vector<int32_t> SelectedRows() const;
    void SelectRows(const std::vector<int32_t>& rows);
    void ListItemChanged();
    void UpdateAfterPage();
    void UpdateActions();
    void UpdatePreviews();
    void PaintSource(QPainter& painter, const QRect& area);
    void PaintSprites(QPainter& painter, const QRect& area);
    std::string GetExtension() const;
    TSpriteFrameLayout Layout() const;

    TExtractSpritesHooks FHooks;
    // The sheet as read, and as the source preview draws it.
    TDIBSurface FSheet;
    QImage FSheetImage;
    TSpriteList FSprites;
    std::unique_ptr<TExtractThread> FThread;
    int32_t FPercent = 0;
    TExportFormatOptions FFormats;
    // Set while the window itself fills the list, so its changes are not taken for the user's.
    bool FFillingList = false;

    QAction* actFile = nullptr;
    QAction* actClip = nullptr;
    QAction* actDetect = nullptr;
    QAction* actOption = nullptr;
    QAction* actExtract = nullptr;
    QAction* actClose = nullptr;
    QAction* actMerge = nullptr;
    QAction* actCheckOn = nullptr;
    QAction* actCheckOff = nullptr;
    QAction* actMoveUp = nullptr;
    QAction* actMoveDown = nullptr;
    std::vector<QAction*> FZoomActions;
    QComboBox* ComboTrans = nullptr;
    QSpinBox* SpinDistance = nullptr;
    QSpinBox* SpinMinWidth = nullptr;
    QSpinBox* SpinMinHeight = nullptr;
    QComboBox* ComboAfter = nullptr;
    QStackedWidget* Notebook = nullptr;
    QComboBox* ComboHorz = nullptr;
    QComboBox* ComboVert = nullptr;
    QLineEdit* EditPrefix = nullptr;
    QComboBox* ComboExt = nullptr;
    QSpinBox* SpinDigits = nullptr;
    QSpinBox* SpinStart = nullptr;
    QTreeWidget* ListView = nullptr;
    QTabWidget* Pages = nullptr;
    TSpritePreviewBox* SourceBox = nullptr;
    TSpritePreviewBox* SpritesBox = nullptr;
    QLabel* StatusSize = nullptr;
    QProgressBar* StatusProgress = nullptr;
    QLabel* StatusText = nullptr;
};

} // namespace vell
