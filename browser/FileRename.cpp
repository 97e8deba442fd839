/*
 * Checks a typed file name and works out its bytes. For an old name that is not valid UTF-8,
 * NewNameBytes matches the typed text against the old name from both ends and encodes just the
 * part between as UTF-8.
 */
#include "browser/FileRename.h"

#include "platform/MbString.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace vell {

TNameCheck CheckNewFileName(const QString& newName, const QString& oldName) {
    // Tested first, so an unchanged name is never reported as empty or refused.
    if (newName == oldName) return TNameCheck::Unchanged;
    if (newName.isEmpty()) return TNameCheck::Empty;
    if (newName.contains(QLatin1Char('/')) || newName.contains(QChar(0)) || newName == QLatin1String(".") ||
        newName == QLatin1String(".."))
        return TNameCheck::Refused;
    return TNameCheck::Ok;
}

std::string NewNameBytes(const std::string& oldName, const QString& newText) {
    const QByteArray typed = newText.toUtf8();
    std::string plain(typed.constData(), static_cast<size_t>(typed.size()));
    // Each character of the old name: its text as shown and its bytes.
    std::vector<std::pair<QString, std::string>> units;
    QString shown;
    for (size_t at = 0; at < oldName.size();) {
        // At least one byte is taken per step, so the loop always advances.
        const size_t length = std::max(1, MbCharLen(oldName, at));
        std::string bytes = oldName.substr(at, length);
        QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
        shown += text;
        units.emplace_back(std::move(text), std::move(bytes));
        at += length;
    }
    // A valid name, or one the pieces do not show as the whole is shown: the text is all there is.
    if (QString::fromUtf8(oldName.data(), static_cast<qsizetype>(oldName.size())).toUtf8() ==
            QByteArray(oldName.data(), static_cast<qsizetype>(oldName.size())) ||
        shown != QString::fromUtf8(oldName.data(), static_cast<qsizetype>(oldName.size())))
        return plain;
    size_t head = 0;
    qsizetype headText = 0;
    while (head < units.size() && newText.mid(headText).startsWith(units[head].first)) {
        headText += units[head].first.size();
        ++head;
    }
    size_t tail = units.size();
    qsizetype tailText = newText.size();
    // The tail may not reach into text the head has claimed. For old bytes FF FF and a single
    // typed U+FFFD, the head takes it and the tail stops, giving one FF instead of two.
    while (tail > head && tailText - units[tail - 1].first.size() >= headText &&
           newText.mid(0, tailText).endsWith(units[tail - 1].first)) {
        tailText -= units[tail - 1].first.size();
        --tail;
    }
    std::string result;
    for (size_t i = 0; i < head; ++i)
        result += units[i].second;
    const QByteArray middle = newText.mid(headText, tailText - headText).toUtf8();
    result.append(middle.constData(), static_cast<size_t>(middle.size()));
    for (size_t i = tail; i < units.size(); ++i)
        result += units[i].second;
    return result;
}

} // namespace vell
