#pragma once
// The detail list's rows: one per thumbnail, in an order of their own (the grid keeps the list's order).
// Texts, numbers and the 24 x 24 icons are made when the view asks for them, from the thumbnail under its
// lock, so 100,000 rows cost a pointer each and no image. Sorting works on the stored numbers: size and
// date need only the file's status, frames, width, height and depth come from the loader (the rows that
// lack them are handed to OnNeedDetails and the sort is run again once they have all arrived).
#include "browser/Thumbnail.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QValidator>

#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vell {

class TThumbListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn : int32_t {
        colName,
        colExtension,
        colFolder,
        colSize,
        colModified,
        colFrames,
        colWidth,
        colHeight,
        colBpp,
        ColumnCount
    };

    explicit TThumbListModel(QObject* parent = nullptr);

    // One row per thumbnail of list in list order, then the sort in force.
    void Rebuild(const TThumbList& list);
    // Every row goes (before the list frees thumbnails).
    void Clear();
    TThumbnail* Thumbnail(int32_t row) const;
    // -1 when thumb has no row.
    int32_t RowOf(const TThumbnail* thumb) const;
    // The thumbnail's numbers or icon changed: its row is redrawn; the pending sort runs once the last
    // row it waits for has arrived.
    void ThumbnailChanged(TThumbnail* thumb);
    // A renamed file's new thumbnail takes the old one's row.
    void Replace(TThumbnail* old, TThumbnail* now);
    void SetHeaderTexts(const QStringList& texts);

    // Another column sets the ascending order; a view's header click gives the column and order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int32_t SortColumn() const { return FSortColumn; }
    Qt::SortOrder SortOrder() const { return FSortOrder; }
    // Rows the sort waits for (their frames, width, height or depth are not loaded yet).
    int32_t PendingDetails() const { return static_cast<int32_t>(FPending.size()); }

    // Frames, width, height and depth sorts ask for these thumbnails to be loaded (in row order).
    std::function<void(const std::vector<TThumbnail*>&)> OnNeedDetails;
    // Editing the name: true when the file was renamed (the caller then calls Replace).
    std::function<bool(TThumbnail*, const QString&)> OnRename;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // The 24 x 24 icon of a loaded thumbnail: frame 0 centred on white (caller holds the lock).
    static QImage RowIcon(const TThumbnail& thumb);

private:
    // The new order of the rows for column ascending or not; rows lacking loaded numbers go to missing.
    std::vector<int32_t> SortedOrder(int32_t column, bool ascending, std::vector<TThumbnail*>& missing) const;
    void Reindex();

    std::vector<TThumbnail*> FRows;
    std::unordered_map<const TThumbnail*, int32_t> FRowOf;
    std::unordered_set<const TThumbnail*> FPending;
    QStringList FHeaders;
    int32_t FSortColumn = -1;
    Qt::SortOrder FSortOrder = Qt::AscendingOrder;
};

// Holds back what cannot be a file name yet: "." and ".." (a name still being typed) and the empty name.
// "/" and NUL are let through to the rename, which warns about them.
class TFileNameValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

// Draws the rows (asking OnRowDrawn for each one drawn, so what is seen loads first) and edits names
// in a line edit.
class TDetailDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    std::function<void(TThumbnail*)> OnRowDrawn;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // None for a file that no longer exists.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
};

} // namespace vell
