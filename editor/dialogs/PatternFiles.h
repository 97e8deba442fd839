#pragma once
// What the fill and stroke dialogs share about pattern images: the history of pattern files (newest
// first; the caller keeps it as [FillImage] File%d), the contents box, a file's age for telling a
// changed file from the one loaded, and the thumbnail of a pattern.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QWidget>

class QComboBox;

namespace vell {

class TFrameList;
class TSelectFileCombo;

// Names stand for themselves: file names are case-sensitive, so a.png and A.png are two files.
// The entries of history naming files that exist, in order.
std::vector<std::string> ExistingPatternFiles(const std::vector<std::string>& history);
// name becomes the first entry: moved there when listed, else inserted.
void MoveToTop(std::vector<std::string>& list, const std::string& name);
// The list as it is kept: each entry trimmed, blank and repeated ones left out.
std::vector<std::string> TrimmedPatternFiles(const std::vector<std::string>& list);

// The history's text form in the settings record (lines joined by CR LF), both ways.
std::vector<std::string> SplitPatternHistory(const std::string& text);
std::string JoinPatternHistory(const std::vector<std::string>& list);

// The clipboard holds a picture a pattern can come from (a bitmap or the layer block).
bool PatternOnClipboard();
// Whether a content can be used now: a pattern file that exists, a picture on the clipboard; any other.
bool ContentReady(int32_t content, const std::string& fileName);

// When a file was last written (milliseconds) and its size; invalid for a missing file.
struct TFileAge {
    int64_t ModifiedMs = -1;
    int64_t Size = -1;
    bool Valid() const { return ModifiedMs >= 0 && Size >= 0; }
    bool operator==(const TFileAge&) const = default;
};
TFileAge FileAgeOf(const std::string& fileName);

// The contents both dialogs offer, as the items of box: the codes of the fill engine (fcColor,
// fcFile, fcClipboard, fcClear) and, for the fill dialog, its gradient (code PatternGradient).
constexpr int32_t PatternGradient = 100;
void FillContentBox(QComboBox& box, const std::vector<int32_t>& codes);
// The code of the selected item; -1 for none.
int32_t SelectedContent(const QComboBox& box);
// Selects the item of code, else the first; true when code itself was found.
bool SelectContent(QComboBox& box, int32_t code);

// The files of history that exist into combo, the first one selected; its button opens the image
// open dialog with filter, and a chosen file goes to the top of the list.
void FillPatternCombo(TSelectFileCombo& combo, const std::vector<std::string>& history,
                      const std::string& filter);
// A file chosen in the combo's dialog: first in the list, and selected, without the combo's events.
void ChoosePatternFile(TSelectFileCombo& combo, const std::string& name);
// The combo's list with its text on top, as the history is kept after OK.
std::vector<std::string> PatternComboHistory(TSelectFileCombo& combo);

// A pattern image shown whole, scaled down to fit (never up) and centred, over the button face.
class TPatternThumb : public QWidget {
    Q_OBJECT
public:
    explicit TPatternThumb(QWidget* parent = nullptr);
    ~TPatternThumb() override;
    // A copy of the document's composite; nullptr (or an empty one) shows nothing.
    void SetPattern(TFrameList* document);
    bool HasPattern() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage FImage;
};

} // namespace vell
