#pragma once
// The bar above the view that sets the search: words with a history of at most 20 (newest first, kept
// in [Browse] SearchText%d), and optional since and until dates. What it asks for is handed to
// OnSearch; the history is written only when it changed.
#include "browser/FolderScan.h"

#include <QDate>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;

namespace vell {

class TSearchBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int32_t HistoryMax = 20;

    explicit TSearchBar(QWidget* parent);
    void ApplyTexts();
    void ReadHistory();
    // Writes the history when it changed since it was read.
    void WriteHistory();
    QStringList History() const;
    bool HistoryChanged() const { return FHistoryChanged; }

    // The search in force (set by Search): the words and the whole-day bounds (null: none).
    QString SearchText() const { return FSearchText; }
    QDate SinceDate() const { return FSince; }
    QDate UntilDate() const { return FUntil; }

    // The words and date bounds of the search in force into search (the dates as local whole days).
    void Apply(TFolderSearch& search) const;

    // Takes the words and dates, puts the words at the top of the history, and calls OnSearch.
    void Search();
    // Empties the words, clears both dates and searches.
    void Reset();
    std::function<void()> OnSearch;

    QComboBox* ComboName() const { return FComboName; }
    QCheckBox* CheckSince() const { return FCheckSince; }
    QCheckBox* CheckUntil() const { return FCheckUntil; }
    QDateEdit* DateTimeSince() const { return FDateSince; }
    QDateEdit* DateTimeUntil() const { return FDateUntil; }

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Lays the groups out in width, wrapping a group that does not fit on its row; the height used.
    int Arrange(int width, bool apply);
    int WidgetWidth(QWidget* widget) const;
    int GroupWidth(size_t group) const;

    QLabel* FLabelName;
    QComboBox* FComboName;
    QLabel* FLabelModified;
    QCheckBox* FCheckSince;
    QDateEdit* FDateSince;
    QLabel* FLabelTo;
    QCheckBox* FCheckUntil;
    QDateEdit* FDateUntil;
    QPushButton* FBtnSearch;
    QPushButton* FBtnSearchReset;
    QString FSearchText;
    QDate FSince;
    QDate FUntil;
    bool FHistoryChanged = false;
    // The controls that stay together on a row, left to right.
    std::array<std::vector<QWidget*>, 4> FGroups;
};

} // namespace vell
