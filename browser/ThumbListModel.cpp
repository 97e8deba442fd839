/*
 * Turns a list of thumbnails into a sortable table, with the delegate and validator that draw its
 * rows and edit names. FRows holds bare pointers in display order and FRowOf is its inverse, so
 * the two have to change together. A sort computes a permutation, applies it, and parks thumbnails
 * without loaded numbers in FPending; ThumbnailChanged takes them out again and repeats the sort
 * when the last one leaves. A rename runs from the delegate's editor through setData to OnRename.
 * Thumbnail fields that loading fills are read under the thumbnail's lock.
 */
#include "browser/ThumbListModel.h"

#include "services/SysUtils.h"

#include <QCollator>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <filesystem>
#include <numeric>

namespace vell {

namespace {

constexpr int32_t IconSide = 24;

QString FileName(const TThumbnail& thumb) {
    return QString::fromStdString(std::filesystem::path(thumb.Path).filename().string());
}

// Lower case and without the dot, so "Photo.JPG" and "b.jpg" both give "jpg" and sort as equals; a
// name without an extension gives an empty text.
QString Extension(const TThumbnail& thumb) {
    QString ext = QString::fromStdString(std::filesystem::path(thumb.Path).extension().string()).toLower();
    if (ext.startsWith(QLatin1Char('.'))) ext.remove(0, 1);
    return ext;
}

// Ends in exactly one slash: "/a/b.png" gives "/a/", and the root "/" is not doubled.
QString FolderOf(const TThumbnail& thumb) {
    std::string folder = std::filesystem::path(thumb.Path).parent_path().string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return QString::fromStdString(folder);
}

// Frames, width, height and depth are known once a load was tried (they stay when the frames drop).
bool DetailsKnown(const TThumbnail& thumb) {
    // A load that was tried and gave no frames counts as known too, otherwise each sort would ask
    // for that file again and keep waiting for it.
    return thumb.Tried || thumb.FrameCount > 0;
}

// Callers hold the thumbnail's lock and pass only the four loaded columns, since any other column
// would fall through to the depth.
int64_t LoadedNumber(const TThumbnail& thumb, int32_t column) {
    switch (column) {
    case TThumbListModel::colFrames:
        return thumb.FrameCount;
    case TThumbListModel::colWidth:
        return thumb.Width;
    case TThumbListModel::colHeight:
        return thumb.Height;
    default:
        return thumb.Bpp;
    }
}

QCollator NameCollator() {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// Ranks of texts in collator order: equal texts share a rank. Few distinct texts (extensions, folders)
// are sorted once instead of comparing every pair of rows.
std::vector<int32_t> TextRanks(const std::vector<QString>& texts) {
    // For "png", "jpg", "png" the distinct texts sort to jpg 0, png 1, and the result is 1, 0, 1:
    // one rank per input row, in input order.
    QStringList distinct;
    QHash<QString, int32_t> rank;
    for (const QString& text : texts)
        if (!rank.contains(text)) {
            // The 0 only marks the text as seen; the real rank is written after the sort.
            rank.insert(text, 0);
            distinct.push_back(text);
        }
    const QCollator collator = NameCollator();
    std::sort(distinct.begin(), distinct.end(),
              [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    for (int32_t i = 0; i < distinct.size(); ++i)
        rank[distinct[i]] = i;
    std::vector<int32_t> ranks;
    ranks.reserve(texts.size());
    for (const QString& text : texts)
        ranks.push_back(rank.value(text));
    return ranks;
}

// Entry i of the result is the old row that moves to row i: keys 30, 10, 20 ascending give 1, 2,
// 0. Descending swaps the arguments of less instead of reversing the result, because a reversal
// would also turn round the rows with equal keys.
template <typename TKey, typename TLess>
std::vector<int32_t> OrderBy(size_t count, const std::vector<TKey>& keys, bool ascending, TLess less) {
    std::vector<int32_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    // Stable: rows that compare equal keep the order of the last sort.
    if (ascending)
        std::stable_sort(order.begin(), order.end(),
                         [&](int32_t a, int32_t b) { return less(keys[a], keys[b]); });
    else
        std::stable_sort(order.begin(), order.end(),
                         [&](int32_t a, int32_t b) { return less(keys[b], keys[a]); });
    return order;
}

} // namespace

TThumbListModel::TThumbListModel(QObject* parent) : QAbstractTableModel(parent) {}

// Takes over the list's pointers, not the thumbnails themselves. Rows awaited by an earlier sort
// are dropped, as the sort at the end collects its own.
void TThumbListModel::Rebuild(const TThumbList& list) {
    beginResetModel();
    FRows.clear();
    FRows.reserve(list.Count());
    for (int32_t i = 0; i < list.Count(); ++i)
        FRows.push_back(list.Item(i));
    FPending.clear();
    Reindex();
    endResetModel();
    // Runs after the reset has ended because sort announces a layout change of its own, which must
    // not be nested in a reset. A column of -1 means no sort was chosen yet and the list's order
    // stays.
    if (FSortColumn >= 0) sort(FSortColumn, FSortOrder);
}

// The sort column and order survive, so the next Rebuild sorts the same way.
void TThumbListModel::Clear() {
    beginResetModel();
    FRows.clear();
    FRowOf.clear();
    FPending.clear();
    endResetModel();
}

// Has to follow each reordering of FRows, or RowOf would answer with the rows of the old order.
void TThumbListModel::Reindex() {
    FRowOf.clear();
    FRowOf.reserve(FRows.size());
    for (int32_t i = 0; i < static_cast<int32_t>(FRows.size()); ++i)
        FRowOf.emplace(FRows[i], i);
}

// Null for a row out of range; an invalid index has row -1, so data and setData can pass
// index.row() on unchecked.
TThumbnail* TThumbListModel::Thumbnail(int32_t row) const {
    return row >= 0 && row < static_cast<int32_t>(FRows.size()) ? FRows[row] : nullptr;
}

// Uses the pointer only as a key and never reads the thumbnail behind it.
int32_t TThumbListModel::RowOf(const TThumbnail* thumb) const {
    const auto it = FRowOf.find(thumb);
    return it == FRowOf.end() ? -1 : it->second;
}

void TThumbListModel::ThumbnailChanged(TThumbnail* thumb) {
    const int32_t row = RowOf(thumb);
    if (row < 0) return;
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
    // Only a row that was being waited for can start the sort: with three pending, the first two
    // are just redrawn and the third sorts once. A change to some other row erases nothing and
    // leaves the order alone.
    if (FPending.erase(thumb) != 0 && FPending.empty() && FSortColumn >= 0) sort(FSortColumn, FSortOrder);
}

// The row stays where it is even if the new name would sort elsewhere; the order changes only at
// the next sort.
void TThumbListModel::Replace(TThumbnail* old, TThumbnail* now) {
    const int32_t row = RowOf(old);
    if (row < 0) return;
    FRowOf.erase(old);
    FPending.erase(old);
    FRows[row] = now;
    FRowOf.emplace(now, row);
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void TThumbListModel::SetHeaderTexts(const QStringList& texts) {
    FHeaders = texts;
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

// Builds one key per row up front and sorts row numbers by those keys, leaving FRows untouched.
// Only the loaded columns can add to missing.
std::vector<int32_t> TThumbListModel::SortedOrder(int32_t column, bool ascending,
                                                  std::vector<TThumbnail*>& missing) const {
    const size_t n = FRows.size();
    switch (column) {
    case colName: {
        const QCollator collator = NameCollator();
        if (collator.locale().language() == QLocale::C) {
            // The C locale's sort keys keep case: fold it here.
            std::vector<QString> keys;
            keys.reserve(n);
            for (TThumbnail* thumb : FRows)
                keys.push_back(FileName(*thumb).toCaseFolded());
            return OrderBy(n, keys, ascending, std::less<QString>());
        }
        // A sort key holds the collation work for one name, so it is done once per row and not
        // again in each comparison.
        std::vector<QCollatorSortKey> keys;
        keys.reserve(n);
        for (TThumbnail* thumb : FRows)
            keys.push_back(collator.sortKey(FileName(*thumb)));
        return OrderBy(n, keys, ascending,
                       [](const QCollatorSortKey& a, const QCollatorSortKey& b) { return a.compare(b) < 0; });
    }
    case colExtension:
    case colFolder: {
        std::vector<QString> texts;
        texts.reserve(n);
        for (TThumbnail* thumb : FRows)
            texts.push_back(column == colExtension ? Extension(*thumb) : FolderOf(*thumb));
        return OrderBy(n, TextRanks(texts), ascending, std::less<int32_t>());
    }
    case colSize:
    case colModified: {
        std::vector<int64_t> keys;
        keys.reserve(n);
        for (TThumbnail* thumb : FRows) {
            // Sorting needs the status of all rows, including those never drawn, for which data
            // has not asked yet.
            StatThumbnail(*thumb);
            std::lock_guard<std::mutex> guard(thumb->Lock);
            keys.push_back(column == colSize ? thumb->FileSize : thumb->Date);
        }
        return OrderBy(n, keys, ascending, std::less<int64_t>());
    }
    default: {
        std::vector<int64_t> keys;
        keys.reserve(n);
        for (TThumbnail* thumb : FRows) {
            std::lock_guard<std::mutex> guard(thumb->Lock);
            // A row without details still gets a key from the numbers it holds now, because the
            // order needs an entry for every row; its place is provisional until the repeated
            // sort.
            if (!DetailsKnown(*thumb)) missing.push_back(thumb);
            keys.push_back(LoadedNumber(*thumb, column));
        }
        return OrderBy(n, keys, ascending, std::less<int64_t>());
    }
    }
}

// Also called by the class itself, from Rebuild and ThumbnailChanged, to repeat the sort in force.
// Clearing FPending makes arrivals for an earlier sort count no more; this sort adds what it lacks
// itself.
void TThumbListModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= ColumnCount) return;
    FSortColumn = column;
    FSortOrder = order;
    FPending.clear();
    // The column and order are already stored, so a choice made on an empty table takes effect at
    // the next Rebuild.
    if (FRows.empty()) return;
    std::vector<TThumbnail*> missing;
    const std::vector<int32_t> sorted = SortedOrder(column, order == Qt::AscendingOrder, missing);
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The copy is needed twice: FRows is overwritten while the old order is still being read, and
    // the persistent indexes below refer to old rows.
    const std::vector<TThumbnail*> before = FRows;
    for (size_t i = 0; i < sorted.size(); ++i)
        FRows[i] = before[sorted[i]];
    Reindex();
    // The selection and the current row follow their thumbnails.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    // With the order 2, 0, 1 an index on old row 2 finds its thumbnail in before[2], and RowOf
    // gives its new row 0. This relies on Reindex having run.
    for (const QModelIndex& old : from)
        to.push_back(index(RowOf(before[old.row()]), old.column()));
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    if (!missing.empty()) {
        // Filled before the callback, so a thumbnail reported through ThumbnailChanged during the
        // call is already counted.
        FPending.insert(missing.begin(), missing.end());
        if (OnNeedDetails) OnNeedDetails(missing);
    }
}

// The table is flat: a valid parent is a cell, and cells have no children.
int TThumbListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TThumbListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// A 48 x 32 frame shrinks to 24 x 16 and lands at (0, 4); a 16 x 16 one keeps its size and lands
// at (4, 4). A null first frame leaves the icon plain white.
QImage TThumbListModel::RowIcon(const TThumbnail& thumb) {
    QImage icon(IconSide, IconSide, QImage::Format_RGB32);
    icon.fill(Qt::white);
    if (thumb.Frames.empty() || thumb.Frames[0].isNull()) return icon;
    QImage frame = thumb.Frames[0];
    // Loaded for a larger cell before the view switched: shown smaller, never cut.
    if (frame.width() > IconSide || frame.height() > IconSide)
        frame = frame.scaled(IconSide, IconSide, Qt::KeepAspectRatio, Qt::FastTransformation);
    QPainter painter(&icon);
    const QPoint at((IconSide - frame.width()) / 2, (IconSide - frame.height()) / 2);
    painter.drawImage(at, frame);
    // A damaged file's picture is never shown as whole.
    if (!thumb.Loss.empty()) PaintDamageMark(painter, QRect(at, frame.size()));
    return icon;
}

QVariant TThumbListModel::data(const QModelIndex& index, int role) const {
    TThumbnail* thumb = Thumbnail(index.row());
    if (!thumb || index.column() < 0 || index.column() >= ColumnCount) return {};
    const int32_t column = index.column();
    // The date comes after the size in the column order but is text, so it is excepted from the
    // right alignment of the numbers.
    if (role == Qt::TextAlignmentRole)
        return column >= colSize && column != colModified ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                                          : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    if (role == Qt::DecorationRole && column == colName) {
        std::lock_guard<std::mutex> guard(thumb->Lock);
        // Made once and shared by all rows without frames. It is as large as a real icon, so the
        // name does not shift sideways when the picture arrives.
        static const QPixmap blank = [] {
            QPixmap pixmap(IconSide, IconSide);
            pixmap.fill(Qt::transparent);
            return pixmap;
        }();
        if (thumb->Frames.empty()) return blank;
        return QPixmap::fromImage(RowIcon(*thumb));
    }
    // What a damaged or unreadable file lost, over its name.
    if (role == Qt::ToolTipRole && column == colName) {
        std::lock_guard<std::mutex> guard(thumb->Lock);
        return thumb->Loss.empty() ? QVariant() : QVariant(QString::fromStdString(thumb->Loss));
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    switch (column) {
    case colName:
        return FileName(*thumb);
    case colExtension:
        return Extension(*thumb);
    case colFolder:
        return FolderOf(*thumb);
    default:
        break;
    }
    // Only rows on screen are asked: their status is read now, the rest when sorted or selected.
    if (column == colSize || column == colModified) StatThumbnail(*thumb);
    std::lock_guard<std::mutex> guard(thumb->Lock);
    // A date of 0 is taken as no file status, which leaves the size and date cells empty; a file
    // of 0 bytes that has a date still shows its size.
    if (column == colSize)
        return thumb->Date != 0 ? QString::fromStdString(FormatThousands(thumb->FileSize)) : QString();
    if (column == colModified)
        return thumb->Date != 0
                   ? QLocale().toString(QDateTime::fromMSecsSinceEpoch(thumb->Date), QLocale::ShortFormat)
                   : QString();
    // Without frames the cell stays empty instead of showing a number, whether the load is still
    // to come or gave nothing.
    if (thumb->FrameCount <= 0) return QString();
    return QString::number(LoadedNumber(*thumb, column));
}

QVariant TThumbListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // A column beyond the texts set so far gets an empty header.
    return section >= 0 && section < FHeaders.size() ? FHeaders[section] : QVariant();
}

Qt::ItemFlags TThumbListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == colName) flags |= Qt::ItemIsEditable;
    return flags;
}

// Changes no row and emits nothing itself: the result is that of OnRename, and the row is updated
// when Replace is called. Without a handler each edit is refused.
bool TThumbListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || index.column() != colName) return false;
    TThumbnail* thumb = Thumbnail(index.row());
    return thumb && OnRename && OnRename(thumb, value.toString());
}

// Intermediate lets typing go on, so ".." can still become "..a", but the line edit does not
// accept it as finished. Invalid is never returned, as it would swallow the key.
QValidator::State TFileNameValidator::validate(QString& input, int&) const {
    // "/" and NUL pass: the rename refuses them with a warning, which a silently dropped key never gives.
    if (input.isEmpty() || input == QLatin1String(".") || input == QLatin1String("..")) return Intermediate;
    return Acceptable;
}

void TDetailDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    // Tied to the name column so that a row is reported once per pass and not for each of its
    // cells. With a model of another class, such as a proxy, the cast gives null and the row is
    // only painted.
    if (index.column() == TThumbListModel::colName && OnRowDrawn)
        if (const auto* model = qobject_cast<const TThumbListModel*>(index.model()))
            if (TThumbnail* thumb = model->Thumbnail(index.row())) OnRowDrawn(thumb);
    QStyledItemDelegate::paint(painter, option, index);
}

// Returning null means no editing starts. The error_code form of exists reports a failed check as
// false instead of throwing out of the view's event handling.
QWidget* TDetailDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
    const auto* model = qobject_cast<const TThumbListModel*>(index.model());
    TThumbnail* thumb = model ? model->Thumbnail(index.row()) : nullptr;
    std::error_code error;
    if (!thumb || index.column() != TThumbListModel::colName || !std::filesystem::exists(thumb->Path, error))
        return nullptr;
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    // The editor is the validator's parent, so both are destroyed together.
    editor->setValidator(new TFileNameValidator(editor));
    (void)option;
    return editor;
}

} // namespace vell
