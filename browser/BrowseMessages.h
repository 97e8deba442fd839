#pragma once
// The browser window's private messages: Qt custom events of type QEvent::User + the message number.
#include <QEvent>
#include <QString>

namespace vell {

class TThumbnail;

constexpr QEvent::Type WM_UPDATESTATUS = static_cast<QEvent::Type>(QEvent::User + 0x210);
constexpr QEvent::Type WM_THUMBNAILLOADED = static_cast<QEvent::Type>(QEvent::User + 0x211);
constexpr QEvent::Type WM_FOLDERCHANGED = static_cast<QEvent::Type>(QEvent::User + 0x212);
constexpr QEvent::Type WM_OPENPREVIEW = static_cast<QEvent::Type>(QEvent::User + 0x213);
// A message a reader raised on the loader thread, shown by the window.
constexpr QEvent::Type WM_LOADERMESSAGE = static_cast<QEvent::Type>(QEvent::User + 0x214);

class TThumbnailEvent : public QEvent {
public:
    TThumbnailEvent(QEvent::Type type, TThumbnail* thumb, bool activate = true)
        : QEvent(type), Thumbnail(thumb), Activate(activate) {}
    // Only compared against the list: it may have been freed since.
    TThumbnail* Thumbnail;
    // WM_OPENPREVIEW: whether the preview takes the keyboard (Enter, Space, a double-click) or leaves it
    // with the view that was clicked.
    bool Activate;
};

class TLoaderMessageEvent : public QEvent {
public:
    TLoaderMessageEvent(QString text, QString path)
        : QEvent(WM_LOADERMESSAGE), Text(std::move(text)), Path(std::move(path)) {}
    QString Text;
    QString Path;
};

} // namespace vell
