#include "editor/dialogs/PatternFiles.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include <QComboBox>
#include <QPainter>
#include <QSignalBlocker>

#include "document/FastLayerList.h"
#include "document/FillEngine.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/SelectFileEdit.h"
#include "platform/Clipboard.h"
#include "platform/MathUtil.h"

namespace vell {

namespace {

std::string Trim(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

bool IsFile(const std::string& name) {
    std::error_code error;
    return !name.empty() && std::filesystem::is_regular_file(name, error);
}

struct TContentText {
    int32_t Code;
    const char* Key;
    const char* Fallback;
};

constexpr TContentText ContentTexts[] = {
    {fcColor, "CurrentColor", "Current Color"},
    {fcFile, "PatternFile", "Pattern(File)"},
    {fcClipboard, "PatternClipboard", "Pattern(Clipboard)"},
    {PatternGradient, "Gradient", "Gradation"},
    {fcClear, "Clear", "Clear"},
};

} // namespace

std::vector<std::string> ExistingPatternFiles(const std::vector<std::string>& history) {
    std::vector<std::string> files;
    for (const std::string& name : history)
        if (IsFile(name)) files.push_back(name);
    return files;
}

void MoveToTop(std::vector<std::string>& list, const std::string& name) {
    list.erase(std::remove(list.begin(), list.end(), name), list.end());
    list.insert(list.begin(), name);
}

std::vector<std::string> TrimmedPatternFiles(const std::vector<std::string>& list) {
    std::vector<std::string> kept;
    for (const std::string& entry : list) {
        const std::string name = Trim(entry);
        if (!name.empty() && std::find(kept.begin(), kept.end(), name) == kept.end()) kept.push_back(name);
    }
    return kept;
}

std::vector<std::string> SplitPatternHistory(const std::string& text) {
    std::vector<std::string> list;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) list.push_back(line);
        start = end + 1;
    }
    return list;
}

std::string JoinPatternHistory(const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& name : list) {
        // A name with a line break cannot be one line of the history: it is not kept.
        if (name.find_first_of("\r\n") != std::string::npos) continue;
        if (!text.empty()) text += "\r\n";
        text += name;
    }
    return text;
}

bool PatternOnClipboard() {
    return ClipboardHasFormatCached(ClipFormatDIB) || ClipboardHasFormatCached(ClipFormatLayer);
}

bool ContentReady(int32_t content, const std::string& fileName) {
    if (content == fcFile) return IsFile(fileName);
    if (content == fcClipboard) return PatternOnClipboard();
    return true;
}

TFileAge FileAgeOf(const std::string& fileName) {
    std::error_code error;
    if (!IsFile(fileName)) return {};
    const auto written = std::filesystem::last_write_time(fileName, error);
    if (error) return {};
    const auto size = std::filesystem::file_size(fileName, error);
    if (error) return {};
    const int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(written.time_since_epoch()).count();
    // The file clock's epoch may lie after some files' dates; the age only has to tell files apart.
    return {ms < 0 ? 0 : ms, int64_t(size)};
}

void FillContentBox(QComboBox& box, const std::vector<int32_t>& codes) {
    const int32_t selected = SelectedContent(box);
    box.clear();
    for (int32_t code : codes)
        for (const TContentText& t : ContentTexts)
            if (t.Code == code) box.addItem(DialogText("Fill", t.Key, t.Fallback), code);
    SelectContent(box, selected);
}

int32_t SelectedContent(const QComboBox& box) {
    return box.currentIndex() < 0 ? -1 : box.currentData().toInt();
}

bool SelectContent(QComboBox& box, int32_t code) {
    const int index = box.findData(code);
    box.setCurrentIndex(index >= 0 ? index : (box.count() > 0 ? 0 : -1));
    return index >= 0;
}

void FillPatternCombo(TSelectFileCombo& combo, const std::vector<std::string>& history,
                      const std::string& filter) {
    combo.EditType = etOpenImg;
    combo.Mask = filter;
    QComboBox& box = *combo.Combo();
    box.clear();
    for (const std::string& name : ExistingPatternFiles(history))
        box.addItem(QString::fromStdString(name));
    if (box.count() > 0) box.setCurrentIndex(0);
}

void ChoosePatternFile(TSelectFileCombo& combo, const std::string& name) {
    std::vector<std::string> list = PatternComboHistory(combo);
    MoveToTop(list, name);
    QComboBox& box = *combo.Combo();
    const QSignalBlocker block(&box);
    box.clear();
    for (const std::string& entry : list)
        box.addItem(QString::fromStdString(entry));
    box.setCurrentIndex(0);
}

std::vector<std::string> PatternComboHistory(TSelectFileCombo& combo) {
    std::vector<std::string> list;
    QComboBox& box = *combo.Combo();
    for (int i = 0; i < box.count(); ++i)
        list.push_back(box.itemText(i).toStdString());
    const std::string chosen = Trim(combo.GetText());
    if (!chosen.empty()) MoveToTop(list, chosen);
    return TrimmedPatternFiles(list);
}

TPatternThumb::TPatternThumb(QWidget* parent) : QWidget(parent) {
    setObjectName("PaintPreview");
}

TPatternThumb::~TPatternThumb() = default;

void TPatternThumb::SetPattern(TFrameList* document) {
    FImage = QImage();
    if (document != nullptr && document->Count() > 0) {
        TFastLayerList& stack = *document->GetFrameRaw(0)->Layers;
        if (stack.GetWidth() > 0 && stack.GetHeight() > 0) stack.Composite->Surface->AssignToBitmap(FImage);
    }
    update();
}

bool TPatternThumb::HasPattern() const {
    return !FImage.isNull();
}

void TPatternThumb::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().button());
    if (FImage.isNull()) return;
    const double w = FImage.width(), h = FImage.height();
    const double s = std::min({double(height()) / h, double(width()) / w, 1.0});
    const int32_t dw = Round(w * s), dh = Round(h * s);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, s < 1.0);
    painter.drawImage(QRect((width() - dw) / 2, (height() - dh) / 2, dw, dh), FImage);
}

} // namespace vell
