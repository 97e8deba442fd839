/*
 * Keeps the user's context menu as one flat list of entries and turns it into comma-list lines of
 * a file, a two-level editing tree or a live QMenu. The constructor records the action names, then
 * loads the file or, without one, the default list. SetItems and Clear mark the definition as
 * changed, and the destructor saves a changed one. A submenu has no record of its own: an entry's
 * child count claims the entries right after it, so the list must be walked in order with a
 * countdown.
 */
#include "editor/dialogs/PopupMenuMan.h"

#include "platform/Stream.h"
#include "services/Lang.h"

#include <QAction>
#include <QMenu>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <fstream>

namespace vell {

namespace {

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
// count as blank, which would split accented captions.
bool IsMenuTextBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}
bool IsControl(char c) {
    return static_cast<unsigned char>(c) < ' ' || c == '\x7F';
}

bool SameAsciiName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// The action's text without the shortcut the menus show after a tab.
QString BareText(const QAction& action) {
    QString text = action.text();
    if (const qsizetype tab = text.indexOf(QLatin1Char('\t')); tab >= 0) text.truncate(tab);
    return text;
}

// An item with a caption of its own: an action's text is shared by every menu it sits in, so the entry
// gets an action of its own that runs the real one and mirrors its state.
QAction* CaptionedProxy(QAction* real, const QString& caption, QObject* parent) {
    auto* proxy = new QAction(parent);
    auto mirror = [proxy, real, caption] {
        const QString text = real->text();
        const qsizetype tab = text.indexOf(QLatin1Char('\t'));
        proxy->setText(tab >= 0 ? caption + text.mid(tab) : caption);
        proxy->setIcon(real->icon());
        proxy->setCheckable(real->isCheckable());
        proxy->setChecked(real->isChecked());
        proxy->setEnabled(real->isEnabled());
        proxy->setVisible(real->isVisible());
    };
    mirror();
    // The proxy is the context object of both connections, so they end with it and mirror is not
    // run for a deleted proxy.
    QObject::connect(real, &QAction::changed, proxy, mirror);
    QObject::connect(real, &QAction::toggled, proxy, mirror);
    QObject::connect(proxy, &QAction::triggered, real, [real, mirror] {
        // The proxy's own check toggled with the click; the real action decides.
        real->trigger();
        // Needed even though changed is connected: when the real action keeps its state, as the
        // checked one of an exclusive group does, it sends no signal and the proxy would stay
        // toggled.
        mirror();
    });
    return proxy;
}

constexpr std::array DefaultActions = {
    "actEditCut",
    "actEditCopy",
    "actEditPaste",
    "-",
    "actEditUndo",
    "actEditRedo",
    "-",
    "actToolZoom",
    "actToolMove",
    "actToolSelRect",
    "actToolSelCircle",
    "actToolSelPoly",
    "actToolMagicWand",
    "actToolColorWand",
    "actToolPen",
    "actToolLine",
    "actToolSpline",
    "actToolRect",
    "actToolFillRect",
    "actToolCircle",
    "actToolFillCircle",
    "actToolFill",
    "actToolReplace",
    "actToolText",
    "-",
    "actToolAnti",
    "actToolTrans",
};

} // namespace

TPopupMenuMan::TPopupMenuMan(std::vector<QAction*> actions, std::string fileName)
    : FActions(std::move(actions)), FFileName(std::move(fileName)) {
    // A null action still gets an (empty) name, so that FNames[i] belongs to FActions[i] for each
    // index.
    for (QAction* action : FActions)
        FNames.push_back(action != nullptr ? action->objectName().toStdString() : std::string());
    Load();
}

TPopupMenuMan::~TPopupMenuMan() {
    if (!FChanged || FFileName.empty()) return;
    try {
        Save();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", FFileName.c_str(), e.what());
    }
}

bool TPopupMenuMan::ValidCaption(std::string_view caption) {
    return std::none_of(caption.begin(), caption.end(), IsControl);
}

bool TPopupMenuMan::SetItems(std::vector<TPopupMenuData> items) {
    // The captions are all checked before anything is moved, so a refusal leaves the old list in
    // place.
    for (const TPopupMenuData& item : items)
        if (!ValidCaption(item.Caption)) return false;
    FItems = std::move(items);
    FChanged = true;
    return true;
}

void TPopupMenuMan::Clear() {
    FItems.clear();
    FChanged = true;
}

QAction* TPopupMenuMan::FindAction(std::string_view name) const {
    for (size_t i = 0; i < FActions.size(); ++i)
        if (FActions[i] != nullptr && SameAsciiName(FNames[i], name)) return FActions[i];
    return nullptr;
}

std::string TPopupMenuMan::NameOf(const QAction* action) const {
    // The pointers are only compared, not followed, so this works at exit when the actions may be
    // gone. An action outside the table gives an empty name.
    const auto it = std::find(FActions.begin(), FActions.end(), action);
    return action != nullptr && it != FActions.end() ? FNames[static_cast<size_t>(it - FActions.begin())]
                                                     : std::string();
}

std::string TPopupMenuMan::DisplayCaption(const TPopupMenuData& item) const {
    if (!item.Caption.empty() || item.Action == nullptr) return item.Caption;
    return BareText(*item.Action).toStdString();
}

// Blanks separate items as commas do, unless quoted, and a doubled quote inside quotes stands for
// one. For example "a ""b""",x y, gives four items: a "b", then x, then y, then an empty one for
// the last comma. An unclosed quote runs to the end of the line.
std::vector<std::string> TPopupMenuMan::SplitCommaList(std::string_view line) {
    std::vector<std::string> items;
    size_t i = 0;
    const size_t n = line.size();
    auto skipBlanks = [&] {
        while (i < n && IsMenuTextBlank(line[i]))
            ++i;
    };
    skipBlanks();
    while (i < n) {
        std::string item;
        if (line[i] == '"') {
            ++i;
            while (i < n) {
                if (line[i] == '"') {
                    if (i + 1 < n && line[i + 1] == '"') {
                        item += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += line[i++];
            }
        } else {
            while (i < n && line[i] != ',' && !IsMenuTextBlank(line[i]))
                item += line[i++];
        }
        items.push_back(std::move(item));
        skipBlanks();
        if (i < n && line[i] == ',') {
            ++i;
            // A comma at the end still opens an (empty) item.
            if (i == n) items.emplace_back();
            skipBlanks();
        }
    }
    return items;
}

// The inverse of SplitCommaList for one item: Say "hi" becomes "Say ""hi""". An empty item stays
// empty, and the commas around it keep its place.
std::string TPopupMenuMan::CommaItem(std::string_view item) {
    const bool quote =
        std::any_of(item.begin(), item.end(), [](char c) { return IsMenuTextBlank(c) || c == ',' || c == '"'; });
    if (!quote) return std::string(item);
    std::string out = "\"";
    for (char c : item) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

void TPopupMenuMan::Load() {
    FItems.clear();
    std::ifstream in;
    if (!FFileName.empty()) in.open(FFileName, std::ios::binary);
    if (!in.is_open()) {
        LoadDefault();
        return;
    }
    std::string line;
    while (std::getline(in, line)) {
        // The file is opened in binary mode and Save ends lines with CR LF, so the CR is still
        // there and is removed here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> items = SplitCommaList(line);
        if (items.size() < 3) continue;
        TPopupMenuData data;
        if (!items[0].empty()) {
            data.Action = FindAction(items[0]);
            if (data.Action == nullptr) continue;
        }
        data.Caption = items[1];
        // Nothing to show, or a caption the file cannot hold.
        if ((data.Action == nullptr && data.Caption.empty()) || !ValidCaption(data.Caption)) continue;
        try {
            size_t used = 0;
            // stoi stops at the first non-digit, so 12x reads 12 with used at 2 of 3 characters
            // and becomes 0. Text without a number, or one out of range, throws and also gives 0,
            // as does a negative count.
            data.ChildCount = std::max(std::stoi(items[2], &used), 0);
            if (used != items[2].size()) data.ChildCount = 0;
        } catch (const std::exception&) {
            data.ChildCount = 0;
        }
        FItems.push_back(std::move(data));
    }
}

void TPopupMenuMan::LoadDefault() {
    for (const char* name : DefaultActions) {
        TPopupMenuData data;
        if (std::string_view(name) == "-")
            data.Caption = "-";
        else if ((data.Action = FindAction(name)) == nullptr)
            continue;
        FItems.push_back(std::move(data));
    }
    // There was no file: the definition in use is written at exit.
    FChanged = !FFileName.empty();
}

void TPopupMenuMan::Save() const {
    if (FFileName.empty()) return;
    std::string text;
    for (const TPopupMenuData& item : FItems) {
        // An action entry without a caption of its own becomes actEditCut,,0 and a separator
        // becomes ,-,0.
        text += CommaItem(NameOf(item.Action)) + ',' + CommaItem(item.Caption) + ',' +
                std::to_string(item.ChildCount) + "\r\n";
    }
    TSafeFileStream out(FFileName);
    out.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    out.Commit();
}

std::string TPopupMenuMan::SeparatorText() {
    return "(" + LangOr("Common", "Separator", "Separator") + ")";
}

// Child counts 0, 2, 0, 0, 0 give three roots, the second with two children. expected counts down
// the entries still owed to the last root; a count on a child is ignored.
std::vector<TPopupNode> TPopupMenuMan::ToTreeNodes() const {
    std::vector<TPopupNode> roots;
    int32_t expected = 0;
    for (const TPopupMenuData& item : FItems) {
        TPopupNode node;
        const std::string caption = DisplayCaption(item);
        if (item.Action != nullptr) {
            const auto at = std::find(FActions.begin(), FActions.end(), item.Action);
            node.Data = static_cast<int32_t>(at - FActions.begin());
            node.Text = caption;
        } else if (caption == "-") {
            node.Data = -2;
            node.Text = SeparatorText();
        } else {
            node.Text = caption;
        }
        if (expected > 0) {
            roots.back().Children.push_back(std::move(node));
            --expected;
        } else {
            expected = std::max(item.ChildCount, 0);
            roots.push_back(std::move(node));
        }
    }
    return roots;
}

bool TPopupMenuMan::FromTreeNodes(const std::vector<TPopupNode>& nodes) {
    std::vector<TPopupMenuData> items;
    auto entry = [this](const TPopupNode& node) {
        TPopupMenuData data;
        if (node.Data >= 0 && node.Data < static_cast<int32_t>(FActions.size()))
            data.Action = FActions[static_cast<size_t>(node.Data)];
        data.Caption = node.Data == -2 ? std::string("-") : node.Text;
        // The count is taken from the tree, so it matches the children that the loop below appends
        // right after the entry.
        data.ChildCount = static_cast<int32_t>(node.Children.size());
        return data;
    };
    for (const TPopupNode& node : nodes) {
        items.push_back(entry(node));
        for (const TPopupNode& child : node.Children) {
            items.push_back(entry(child));
            // Two levels only: a child's own children are not kept.
            items.back().ChildCount = 0;
        }
    }
    return SetItems(std::move(items));
}

void TPopupMenuMan::BuildMenu(QMenu& menu) const {
    // QMenu::clear removes the entries but not the submenus, which are children of the menu and
    // would pile up with each rebuild. Deleting them also deletes the proxies inside.
    for (QMenu* sub : menu.findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly))
        delete sub;
    menu.clear();
    QMenu* current = &menu;
    int32_t expected = 0;
    for (const TPopupMenuData& item : FItems) {
        const std::string caption = DisplayCaption(item);
        // Taken before the countdown, so the last child of a group still counts as a child: with
        // two owed, the entries see 2 and 1, and the one after sees 0 and returns to the main
        // menu.
        const bool topLevel = expected == 0;
        if (topLevel)
            current = &menu;
        else
            --expected;
        if (caption == "-") {
            current->addSeparator();
        } else if (topLevel && item.ChildCount > 0) {
            QMenu* sub = menu.addMenu(QString::fromStdString(caption));
            if (item.Action != nullptr) sub->setIcon(item.Action->icon());
            current = sub;
            expected = item.ChildCount;
            // Skips the reset at the end of the loop, which would send the children to the main
            // menu.
            continue;
        } else if (item.Action == nullptr) {
            current->addAction(QString::fromStdString(caption))->setEnabled(false);
        } else if (item.Caption.empty() || QString::fromStdString(caption) == BareText(*item.Action)) {
            // The shared action itself is enough here. FromTreeNodes stores the shown text as a
            // caption, so an unchanged one is compared with the action's text to avoid a needless
            // proxy.
            current->addAction(item.Action);
        } else {
            current->addAction(CaptionedProxy(item.Action, QString::fromStdString(caption), current));
        }
        if (topLevel) current = &menu;
    }
}

} // namespace vell
