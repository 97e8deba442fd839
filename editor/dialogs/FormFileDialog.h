#pragma once
// The editor's open and save dialogs: a file dialog of our own (Qt's, never the desktop's) with the
// bar of folder bookmarks above it; the image dialogs add a preview of the selected file (picture,
// facts, a pop-up at full size) below it, and the image save dialog a group for the chosen type's
// options. The picture is read on a worker thread (editor/dialogs/FilePreview.h).
//
// Filters are given as the file types give them: "description|masks|description|masks", masks
// separated by ";".
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QStringList>
#include <QWidget>

#include "editor/dialogs/FilePreview.h"
#include "services/ui/FormLang.h"

class QComboBox;
class QFileDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace vell {

class TDIBSurface;

constexpr int32_t MaxFolderBookmarks = 10;

// The folders of a bookmark text (one a line; empty lines skipped).
QStringList BookmarkList(const std::string& text);
// The folders joined by CR LF, as the settings keep them.
std::string BookmarkText(const QStringList& folders);
// folder (a trailing "/" added) goes to the top: moved there when present, inserted when absent; the
// last ones go while more than MaxFolderBookmarks remain. An empty folder changes nothing.
void AddBookmark(QStringList& folders, const QString& folder);

// The mask field of the 0-based entry index of a "|"-separated filter, cut at its first ";", upper
// case ("" outside the filter).
std::string FilterMask(const std::string& filter, int32_t index);
// The extension a mask gives the file name ("*.PNG" gives "png"); "" for a mask that names no one
// extension ("*.*", "*", "a?.x").
std::string MaskExt(const std::string& mask);
// The filter as the Qt file dialog's name filters, one per entry.
QStringList QtNameFilters(const std::string& filter);

class TCustomOpenVellDialog : public TFormLang {
    Q_OBJECT
public:
    // save: the dialog asks for a name to write; image: it has the preview panel.
    TCustomOpenVellDialog(QWidget* parent, bool save, bool image);
    ~TCustomOpenVellDialog() override;

    // The folder label and the bookmark buttons' hints from the language.
    virtual void UpdateTexts();

    void SetFilter(const std::string& filter);
    const std::string& GetFilter() const { return FFilter; }
    // 1-based, as the file types number their entries.
    void SetFilterIndex(int32_t index);
    int32_t GetFilterIndex() const;
    // The current entry becomes the first whose first mask is "*" + ext upper-cased (ext with its dot),
    // DefaultExt that mask's extension; nothing changes when no entry has it.
    void SelectFilterByExt(const std::string& ext);
    // The extension a name without one gets (without its dot).
    std::string DefaultExt;
    // Whether a type change sets DefaultExt to the type's first extension (masks such as "*.*" give
    // none); off, DefaultExt stays as the caller set it.
    bool AutoDefaultExt = true;

    // Names are bytes. Qt's dialog holds them as text and does not list a name that is not UTF-8: a
    // folder of such a name is opened at its nearest parent that it can show, and a proposed path there
    // keeps the rest of its steps in the name box (shown with U+FFFD).
    void SetInitialDir(const std::string& folder);
    // A name, or a path whose folder the dialog opens in.
    void SetFileName(const std::string& fileName);
    void SetMultiSelect(bool value);
    void SetTitle(const QString& title);

    // Shows the dialog modally; true when the user chose. A save over an existing file that the dialog
    // could not see (its name is not UTF-8) is asked about here; keeping the file counts as cancel.
    bool Execute();
    // The chosen file (the first of several), as bytes: a step shown with U+FFFD is the entry it showed.
    std::string FileName() const;
    std::vector<std::string> Files() const;
    // The folder the dialog shows.
    std::string Directory() const;

    QFileDialog* FileDialog() const { return FDialog; }
    QComboBox* FolderCombo() const { return FFolderCombo; }

    // The bookmark bar's actions: "+", "..." and choosing one in the box.
    void AddBookmarkClick();
    void EditBookmarksClick();
    void GoToBookmark(int index);

signals:
    void TypeChanged();

protected:
    // The current filter entry changed (also once when the dialog shows).
    virtual void DoTypeChange();
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    // The name typed in the dialog's name box.
    QLineEdit* NameEdit() const;
    QWidget* BelowArea() const { return FBelow; }
    // Keeps rows of the file list in sight whatever the area below it holds: the dialog grows
    // instead, within the screen's available area.
    void KeepListUsable();
    bool event(QEvent* event) override;

private:
    void FillFolderCombo();
    void StoreFolderCombo();

    QFileDialog* FDialog = nullptr;
    QFrame* FFolderPanel = nullptr;
    QLabel* FFolderLabel = nullptr;
    QComboBox* FFolderCombo = nullptr;
    QToolButton* FFolderAdd = nullptr;
    QToolButton* FFolderDel = nullptr;
    QWidget* FBelow = nullptr;
    std::string FFilter;
    bool FSave = false;
    QStringList FChosen;
    // The name box's text before its last change: Qt puts a filter's wildcard into it on a type change.
    QString FNameBefore;
    QString FNameNow;
};

class TOpenVellDialog : public TCustomOpenVellDialog {
    Q_OBJECT
public:
    explicit TOpenVellDialog(QWidget* parent = nullptr, bool save = false);

    // What the preview shows (Shown false while nothing is).
    const TFilePreview& Preview() const { return FPreview; }
    QString PictureText() const;
    // True while a preview asked for has not come back.
    bool PreviewBusy() const;
    // The pop-up at full size (the preview button, a double click on the picture).
    void ShowPopupPreview();
    QToolButton* PreviewButton() const { return FPreviewButton; }

protected:
    // The preview panel, where the save dialog puts its option group.
    QFrame* PicturePanel() const { return FPicturePanel; }
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void SelectionChanged(const QString& path);
    void ShowPreview(const TFilePreview& preview);

    class TPreviewBox;
    QFrame* FPicturePanel = nullptr;
    TPreviewBox* FPaintBox = nullptr;
    QLabel* FPictureLabel = nullptr;
    QToolButton* FPreviewButton = nullptr;
    TPreviewLoader* FLoader = nullptr;
    TFilePreview FPreview;
};

// The values the save dialog's option controls show and collect. The caller sets them before Execute
// and reads them after it.
struct TSaveVellOptions {
    bool GifInterlaced = false;
    bool GifOptimize = false;
    bool GifLoop = false;
    int32_t GifLoopCount = 0;
    std::string GifComment;
    bool JpegProgressive = false;
    int32_t JpegQuality = 70;
    bool BmpAlpha = false;
    bool PngAlpha = false;
    bool TiffAlpha = false;
    bool TgaAlpha = false;
    bool TgaCompressed = true;
    bool IcoAlpha = false;
    // Over an existing icon or cursor file: 0 a new file, 1 update, 2 choose the images it keeps.
    int32_t IcoSaveMode = 1;
    // A cursor's hot spot; the controls keep it inside SourceImage when one is given.
    uint16_t HotSpotX = 0;
    uint16_t HotSpotY = 0;
    bool NativeAlpha = false;
    // Whether the native type offers its alpha option (the export sets it, the document save not).
    bool ShowNativeAlpha = false;
    // The surface being saved, or nullptr; the options may preview it.
    TDIBSurface* SourceImage = nullptr;
};

// The option that the alpha box of type ext (lower case, no dot) shows, nullptr for a type without
// one; the native type has one only when showNativeAlpha.
bool TSaveVellOptions::*SaveAlphaField(const std::string& ext, bool showNativeAlpha);
// That option's value in options (ShowNativeAlpha deciding for the native type); false without one.
bool SaveAlphaOf(const TSaveVellOptions& options, const std::string& ext);

// A type's option controls in the save dialog's option group. They show the options they are made
// with; Collect writes what they hold back when the dialog closes with OK.
class TSaveOptionPanel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void Collect(TSaveVellOptions& options) = 0;
};
// The controls of the type ext (lower case, no dot) inside parent, showing options; nullptr for a type
// without any (the group then stays hidden). Made anew on every change of type
// (editor/dialogs/FormFileDialogOptions.cpp).
TSaveOptionPanel* MakeSaveOptionPanel(const std::string& ext, const TSaveVellOptions& options,
                                      QWidget* parent);

class TSaveVellDialog : public TOpenVellDialog {
    Q_OBJECT
public:
    explicit TSaveVellDialog(QWidget* parent = nullptr);

    TSaveVellOptions Options;
    QGroupBox* OptionGroup() const { return FOptionGroup; }
    TSaveOptionPanel* OptionPanel() const { return FOptionPanel; }

protected:
    void DoTypeChange() override;
    void done(int result) override;

private:
    QGroupBox* FOptionGroup = nullptr;
    TSaveOptionPanel* FOptionPanel = nullptr;
};

// The plain dialogs (palettes, scripts and other files): only the bookmark bar.
class TQrOpenDialog : public TCustomOpenVellDialog {
    Q_OBJECT
public:
    explicit TQrOpenDialog(QWidget* parent = nullptr, bool save = false)
        : TCustomOpenVellDialog(parent, save, false) {}
};

class TQrSaveDialog : public TQrOpenDialog {
    Q_OBJECT
public:
    explicit TQrSaveDialog(QWidget* parent = nullptr) : TQrOpenDialog(parent, true) {}
};

} // namespace vell
