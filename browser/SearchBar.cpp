/*
 * Builds the search bar's controls, lays them out in one row or several, and turns what the user
 * entered into a search in force. The controls hold what is being typed; Search copies them into
 * separate fields and then calls OnSearch, and Apply reads only those fields, so edits not yet
 * searched have no effect. The combo box's own item list is the history, which ReadHistory fills
 * and WriteHistory saves. Measuring and placing share one routine, so the height reported for a
 * width matches the layout made at it.
 */
#include "browser/SearchBar.h"

#include "browser/BrowseText.h"
#include "services/Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace vell {

namespace {
constexpr const char* Section = "Browse";

} // namespace

TSearchBar::TSearchBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PanelTop"));
    // The bar wraps onto more rows in a narrow view (heightForWidth), never drawing one control over
    // another: its widest group of controls is its least width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    FLabelName = new QLabel(this);
    FComboName = new QComboBox(this);
    FComboName->setObjectName(QStringLiteral("ComboName"));
    FComboName->setEditable(true);
    // The box must not add entries by itself: Search alone orders the history and marks it as
    // changed.
    FComboName->setInsertPolicy(QComboBox::NoInsert);
    FComboName->setMinimumWidth(120);
    FComboName->setMaxCount(HistoryMax);
    FLabelName->setBuddy(FComboName);
    FLabelModified = new QLabel(this);
    FCheckSince = new QCheckBox(this);
    FCheckSince->setObjectName(QStringLiteral("CheckSince"));
    FLabelModified->setBuddy(FCheckSince);
    FDateSince = new QDateEdit(QDate::currentDate(), this);
    FDateSince->setObjectName(QStringLiteral("DateTimeSince"));
    FLabelTo = new QLabel(QStringLiteral("~"), this);
    FCheckUntil = new QCheckBox(this);
    FCheckUntil->setObjectName(QStringLiteral("CheckUntil"));
    FDateUntil = new QDateEdit(QDate::currentDate(), this);
    FDateUntil->setObjectName(QStringLiteral("DateTimeUntil"));
    // A date can be edited only while its check box is ticked; the filter makes Enter in it start
    // a search.
    for (QDateEdit* date : {FDateSince, FDateUntil}) {
        date->setCalendarPopup(true);
        date->setEnabled(false);
        date->installEventFilter(this);
    }
    FBtnSearch = new QPushButton(this);
    FBtnSearch->setObjectName(QStringLiteral("btnSearch"));
    FBtnSearchReset = new QPushButton(QStringLiteral("X"), this);
    FBtnSearchReset->setObjectName(QStringLiteral("btnSearchReset"));
    FBtnSearchReset->setFixedWidth(FBtnSearchReset->sizeHint().height() + 4);

    // Order matters: Arrange places group 0 by itself, with the combo box stretched, and treats
    // the rest as blocks that follow it.
    FGroups[0] = {FLabelName, FComboName};
    FGroups[1] = {FLabelModified, FCheckSince, FDateSince, FLabelTo};
    FGroups[2] = {FCheckUntil, FDateUntil};
    FGroups[3] = {FBtnSearch, FBtnSearchReset};

    connect(FCheckSince, &QCheckBox::toggled, FDateSince, &QWidget::setEnabled);
    connect(FCheckUntil, &QCheckBox::toggled, FDateUntil, &QWidget::setEnabled);
    connect(FBtnSearch, &QPushButton::clicked, this, &TSearchBar::Search);
    connect(FBtnSearchReset, &QPushButton::clicked, this, &TSearchBar::Reset);
    // This signal comes from a user's choice in the list, not from setCurrentIndex, so Search can
    // select an entry without starting itself again.
    connect(FComboName, &QComboBox::activated, this, [this] { Search(); });
    // The words are searched as typed: no completion from the history fills in or changes their case.
    FComboName->setCompleter(nullptr);
    // The box hands its keys to its line edit directly, past any filter there: Enter is caught on the
    // box, and on the line edit for when it has the focus itself.
    FComboName->installEventFilter(this);
    FComboName->lineEdit()->installEventFilter(this);
}

void TSearchBar::ApplyTexts() {
    FLabelName->setText(Label("Common", "FileName", 'N'));
    FLabelModified->setText(Label("Common", "DateModified", 'M'));
    FBtnSearch->setText(TextAccel("Common", "Search", 'S'));
    // New texts change the size hints without necessarily resizing the bar, so the controls are
    // placed again here as well.
    updateGeometry();
    Arrange(width(), true);
}

namespace {

constexpr int Margin = 4;
constexpr int Spacing = 4;
constexpr int ComboMinWidth = 120;

} // namespace

// The combo box counts with its least width because Arrange stretches it later. The clamp keeps
// the reset button at its fixed width whatever its hint says.
int TSearchBar::WidgetWidth(QWidget* widget) const {
    if (widget == FComboName) return ComboMinWidth;
    return std::clamp(widget->sizeHint().width(), widget->minimumWidth(), widget->maximumWidth());
}

int TSearchBar::GroupWidth(size_t group) const {
    int width = 0;
    for (QWidget* widget : FGroups[group])
        width += (width > 0 ? Spacing : 0) + WidgetWidth(widget);
    return width;
}

// The gap before group: "Modified" and Search stand apart, the until date follows "~" closely.
static int GapBefore(size_t group) {
    return group == 2 ? Spacing : 12;
}

// With apply false nothing is moved and only the height is worked out; heightForWidth relies on
// this when it casts const away.
int TSearchBar::Arrange(int width, bool apply) {
    int rowHeight = 0;
    for (const auto& group : FGroups)
        for (QWidget* widget : group)
            rowHeight = std::max(rowHeight, widget->sizeHint().height());
    const int right = width - Margin;
    int oneRow = Margin + GroupWidth(0);
    for (size_t g = 1; g < FGroups.size(); ++g)
        oneRow += GapBefore(g) + GroupWidth(g);
    // Example: groups of 184, 200, 120 and 100 give oneRow = 4 + 184 + 12 + 200 + 4 + 120 + 12 +
    // 100 = 636, so one row needs a width of 640. At 700 the 60 to spare go to the combo box,
    // which becomes 180 wide.
    const bool single = oneRow + Margin <= width;
    int x = Margin;
    int y = Margin;
    const auto place = [&](QWidget* widget, int w) {
        if (apply) {
            const int h = std::min(rowHeight, widget->sizeHint().height());
            widget->setGeometry(x, y + (rowHeight - h) / 2, w, h);
        }
        x += w + Spacing;
    };
    // The words' box takes what its row leaves: the whole row when the rest wraps below.
    const int rest = single ? oneRow - Margin - GroupWidth(0) : 0;
    place(FLabelName, FLabelName->sizeHint().width());
    place(FComboName, std::max(ComboMinWidth, right - rest - x));
    // Takes back the spacing place added after the last control, so that GapBefore alone sets the
    // distance to the next group.
    x -= Spacing;
    for (size_t g = 1; g < FGroups.size(); ++g) {
        // When wrapping, group 1 always starts a row, since the combo box has filled the first.
        // With the widths above at 400, group 2 ends at 328 and stays beside group 1, while group
        // 3 would end at 440, past 396, and takes a third row.
        if (!single && (g == 1 || x + GapBefore(g) + GroupWidth(g) > right)) {
            x = Margin;
            y += rowHeight + Spacing;
        } else {
            x += GapBefore(g);
        }
        for (QWidget* widget : FGroups[g])
            place(widget, WidgetWidth(widget));
        x -= Spacing;
    }
    return y + rowHeight + Margin;
}

bool TSearchBar::hasHeightForWidth() const {
    return true;
}

int TSearchBar::heightForWidth(int width) const {
    return const_cast<TSearchBar*>(this)->Arrange(width, false);
}

// This must add up the same widths and gaps as Arrange does, so that the hinted width is just
// enough for a single row.
QSize TSearchBar::sizeHint() const {
    int width = Margin + GroupWidth(0);
    for (size_t g = 1; g < FGroups.size(); ++g)
        width += GapBefore(g) + GroupWidth(g);
    width += Margin;
    return {width, heightForWidth(width)};
}

QSize TSearchBar::minimumSizeHint() const {
    int widest = 0;
    for (size_t g = 0; g < FGroups.size(); ++g)
        widest = std::max(widest, GroupWidth(g));
    const int width = widest + 2 * Margin;
    return {width, heightForWidth(width)};
}

void TSearchBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Arrange(width(), true);
}

void TSearchBar::ReadHistory() {
    FComboName->clear();
    const int32_t count = ReadSettingInteger(Section, "SearchTextCount", 0);
    for (int32_t i = 1; i <= count && FComboName->count() < HistoryMax; ++i) {
        const std::string word = ReadSettingString(Section, "SearchText" + std::to_string(i), "");
        if (!word.empty()) FComboName->addItem(QString::fromStdString(word));
    }
    // Qt makes the first item added to an empty box current, which would leave an old search in
    // the edit field.
    FComboName->setCurrentIndex(-1);
    FComboName->setEditText(QString());
    FHistoryChanged = false;
}

void TSearchBar::WriteHistory() {
    if (!FHistoryChanged) return;
    const QStringList words = History();
    // Entries past the count are never read.
    WriteSettingInteger(Section, "SearchTextCount", static_cast<int32_t>(words.size()));
    for (int32_t i = 0; i < words.size(); ++i)
        WriteSettingString(Section, "SearchText" + std::to_string(i + 1), words[i].toStdString());
    FHistoryChanged = false;
}

QStringList TSearchBar::History() const {
    QStringList words;
    for (int32_t i = 0; i < FComboName->count(); ++i)
        words.push_back(FComboName->itemText(i));
    return words;
}

// Until becomes the start of the following day: 10 March gives 11 March 00:00 local time, so all
// of the 10th lies before it. Adding a calendar day rather than 24 hours stays right when the
// clocks change. A bound of 0 stands for no date.
void TSearchBar::Apply(TFolderSearch& search) const {
    search.Words = SearchWords(FSearchText.toStdString());
    search.Since = FSince.isValid() ? FSince.startOfDay().toMSecsSinceEpoch() : 0;
    search.Until = FUntil.isValid() ? FUntil.addDays(1).startOfDay().toMSecsSinceEpoch() : 0;
}

void TSearchBar::Search() {
    // Copied first, because removing items below can change the edit text.
    const QString text = FComboName->currentText();
    FSearchText = text;
    FSince = FCheckSince->isChecked() ? FDateSince->date() : QDate();
    FUntil = FCheckUntil->isChecked() ? FDateUntil->date() : QDate();
    // Text that matches the newest entry apart from case leaves the history as it is, old spelling
    // included. Otherwise older matches go and the text moves to the top: cat, Dog, bird searched
    // for "dog" becomes dog, cat, bird.
    if (!text.isEmpty() &&
        (FComboName->count() == 0 || FComboName->itemText(0).compare(text, Qt::CaseInsensitive) != 0)) {
        // Runs from the end so that a removal does not shift entries still to be checked.
        for (int32_t i = FComboName->count() - 1; i >= 0; --i)
            if (FComboName->itemText(i).compare(text, Qt::CaseInsensitive) == 0) FComboName->removeItem(i);
        FComboName->insertItem(0, text);
        while (FComboName->count() > HistoryMax)
            FComboName->removeItem(FComboName->count() - 1);
        FComboName->setCurrentIndex(0);
        FHistoryChanged = true;
    }
    if (OnSearch) OnSearch();
}

// Unticking the boxes also disables the date fields through their toggled signals, but the dates
// in them stay. The empty text adds nothing to the history.
void TSearchBar::Reset() {
    FComboName->setCurrentIndex(-1);
    FComboName->setEditText(QString());
    FCheckSince->setChecked(false);
    FCheckUntil->setChecked(false);
    Search();
}

bool TSearchBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            Search();
            // Consumes the key, so the control does not act on Enter a second time.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vell
