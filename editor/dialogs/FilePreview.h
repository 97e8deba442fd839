#pragma once
// What the image file dialogs show of the selected file: its first picture and its facts (size,
// depth, frames, file size, modification time). Reading a large file takes a noticeable time, so the
// dialogs read on a worker thread (TPreviewLoader): the newest selection wins, results come back as
// posted events, and the window never waits for the worker.
#include <cstdint>
#include <memory>
#include <string>

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QSize>

namespace vell {

struct TFilePreview {
    std::string FileName;
    // False when the file could not be shown (missing, unknown type, broken); the rest is then empty.
    bool Shown = false;
    int32_t Width = 0;
    int32_t Height = 0;
    // Bits per pixel as the file stores them (0 when the type does not say).
    int32_t Bpp = 0;
    int32_t Frames = 0;
    int64_t FileSize = 0;
    QDateTime Modified;
    // The first picture at its own size (the pop-up preview shows it 1:1).
    QImage Picture;
    // The picture as the preview box draws it, already scaled for the box it was asked for.
    QImage Fitted;
};

// Reads fileName's first picture through the picture registry, and its facts. Never raises: what
// cannot be shown comes back with Shown false. box: the preview box the fitted picture is made for.
TFilePreview ReadFilePreview(const std::string& fileName, QSize box);

// Where a picture is drawn in the preview box: centred at its own size when it fits, else scaled into
// the top-left corner keeping its proportions (full width when it is wider than high, else full height).
QRect PreviewRect(QSize picture, QSize box);

// Facts read from the files' headers without decoding pixels; 0 or false when the file is not of that
// type or too short.
// A PNG's bits per pixel: bit depth times the channels of its colour type.
int32_t PngBitsPerPixel(const std::string& fileName);
// A JPEG whose frame has one component.
bool JpegIsGreyscale(const std::string& fileName);
struct TGifSummary {
    int32_t Images = 0;
    // Bits of the largest colour table (global or local), 0 without any.
    int32_t TableBits = 0;
};
// Walks the blocks of a GIF without decoding them; false when it is not a GIF. A file damaged further
// on reports the images met before the damage.
bool ReadGifSummary(const std::string& fileName, TGifSummary& summary);

struct TPreviewLink;

// Reads previews for one window on the process's preview thread. Lives on the interface thread.
class TPreviewLoader : public QObject {
    Q_OBJECT
public:
    explicit TPreviewLoader(QObject* parent = nullptr);
    // Returns at once, even while the worker reads for it: what it reads then is dropped.
    ~TPreviewLoader() override;

    // Asks for fileName's preview; an earlier request not yet answered is dropped, so only the newest
    // selection is reported. An empty name only drops what is pending.
    void Request(const std::string& fileName, QSize box);
    // Requests not yet answered (the newest one included).
    bool Busy() const;

signals:
    void Loaded(const vell::TFilePreview& preview);

protected:
    void customEvent(QEvent* event) override;

private:
    std::shared_ptr<TPreviewLink> FLink;
    uint64_t FAsked = 0;
    uint64_t FAnswered = 0;
};

} // namespace vell
