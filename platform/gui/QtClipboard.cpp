#include "platform/gui/QtGui.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QStringList>
#include <QVariant>

#include <cstring>
#include <map>
#include <memory>

namespace vell {

namespace {

QClipboard* ApplicationClipboard() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return nullptr;
    return QGuiApplication::clipboard();
}

// A run of bytes held elsewhere.
struct TBytes {
    const uint8_t* Data = nullptr;
    size_t Size = 0;
};

// The bytes of an item: its own, or the part of the whole item it names; nothing when that part is
// not there.
TBytes BytesOf(const std::vector<TClipboardItem>& items, const TClipboardItem& item) {
    TBytes bytes;
    ClipboardItemBytes(items, item, bytes.Data, bytes.Size);
    return bytes;
}

QString MimeOf(const std::string& format) {
    return QString::fromStdString(ClipboardMimeName(format));
}

void PutU16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A foreign picture as a 32-bit bottom-up bitmap with its alpha in the top bytes.
bool ImageToDIB(const QImage& source, std::vector<uint8_t>& data) {
    if (source.isNull() || source.width() > 65535 || source.height() > 65535) return false;
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int64_t w = image.width(), h = image.height();
    const int64_t bytes = w * h * 4;
    if (bytes > (int64_t(1) << 32)) return false;
    data.assign(static_cast<size_t>(40 + bytes), 0);
    PutU32(data, 0, 40);
    PutU32(data, 4, static_cast<uint32_t>(w));
    PutU32(data, 8, static_cast<uint32_t>(h));
    PutU16(data, 12, 1);
    PutU16(data, 14, 32);
    PutU32(data, 20, static_cast<uint32_t>(bytes));
    for (int64_t y = 0; y < h; ++y)
        std::memcpy(data.data() + 40 + (h - 1 - y) * w * 4, image.constScanLine(static_cast<int>(y)),
                    static_cast<size_t>(w * 4));
    return true;
}

// A 32-bit bitmap with the plain header whose fourth bytes are not all 0 (a copy with alpha) as a picture
// with that alpha: a bitmap reader takes those bytes as unused. A null image for any other bitmap.
QImage AlphaDIBToImage(TBytes dib) {
    uint32_t header[10];
    std::memcpy(header, dib.Data, 40);
    const uint32_t headerSize = header[0], compression = header[4];
    const int32_t width = static_cast<int32_t>(header[1]), height = static_cast<int32_t>(header[2]);
    const uint16_t bits = static_cast<uint16_t>(header[3] >> 16);
    if (headerSize != 40 || bits != 32 || (compression != 0 && compression != 3)) return {};
    size_t offset = 40;
    if (compression == 3) {
        // Only the usual layout, red highest.
        uint32_t masks[3];
        if (dib.Size < 52) return {};
        std::memcpy(masks, dib.Data + 40, 12);
        if (masks[0] != 0xFF0000u || masks[1] != 0xFF00u || masks[2] != 0xFFu) return {};
        offset = 52;
    }
    const int64_t rows = height < 0 ? -int64_t(height) : height;
    if (width <= 0 || rows <= 0 || width > 1 << 20 || rows > 1 << 20 ||
        (dib.Size - offset) / (size_t(width) * 4) < size_t(rows))
        return {};
    bool alpha = false;
    for (size_t i = offset + 3; i < offset + size_t(width) * 4 * size_t(rows) && !alpha; i += 4)
        alpha = dib.Data[i] != 0;
    if (!alpha) return {};
    QImage image(width, int(rows), QImage::Format_ARGB32);
    if (image.isNull()) return {};
    for (int64_t y = 0; y < rows; ++y) {
        const int64_t from = height < 0 ? y : rows - 1 - y;
        std::memcpy(image.scanLine(int(y)), dib.Data + offset + size_t(from) * size_t(width) * 4,
                    size_t(width) * 4);
    }
    return image;
}

// The bitmap as a picture for other programs (a null image when Qt cannot read it).
QImage DIBToImage(TBytes dib) {
    if (dib.Size < 40 || dib.Size > size_t(INT32_MAX) - 14) return {};
    uint32_t headerSize = 0;
    std::memcpy(&headerSize, dib.Data, 4);
    uint16_t bits = 0;
    std::memcpy(&bits, dib.Data + 14, 2);
    uint32_t colours = 0;
    if (dib.Size >= 36) std::memcpy(&colours, dib.Data + 32, 4);
    if (colours == 0 && bits <= 8) colours = 1u << bits;
    if (headerSize < 40 || headerSize > dib.Size || colours > 256) return {};
    if (QImage withAlpha = AlphaDIBToImage(dib); !withAlpha.isNull()) return withAlpha;
    uint32_t compression = 0;
    std::memcpy(&compression, dib.Data + 16, 4);
    const uint32_t masks = compression == 3 && headerSize == 40 ? 12 : 0;
    QByteArray file(14, '\0');
    file[0] = 'B';
    file[1] = 'M';
    const uint32_t total = static_cast<uint32_t>(14 + dib.Size);
    const uint32_t offset = 14 + headerSize + masks + colours * 4;
    for (int i = 0; i < 4; ++i) {
        file[2 + i] = static_cast<char>(total >> (8 * i));
        file[10 + i] = static_cast<char>(offset >> (8 * i));
    }
    file.append(reinterpret_cast<const char*>(dib.Data), static_cast<qsizetype>(dib.Size));
    return QImage::fromData(file, "BMP");
}

// The clipboard's contents. The items' blocks stay in the vectors they came in (moved, never copied
// on the way in); a block is copied into a byte array only when a reader asks for it through Qt (another
// program), and our own reads take it from here. The bitmap is offered as a picture to other programs,
// built likewise on request: it costs far more than the copy itself.
class TClipboardMime : public QMimeData {
public:
    explicit TClipboardMime(std::vector<TClipboardItem> items) : FItems(std::move(items)) {
        for (const TClipboardItem& item : FItems) {
            if (item.Format == ClipFormatText) {
                setText(QString::fromUtf8(reinterpret_cast<const char*>(item.Data.data()),
                                          static_cast<qsizetype>(item.Data.size())));
                continue;
            }
            FMimes.append(MimeOf(item.Format));
            if (item.Format == ClipFormatDIB) FOffered = true;
        }
        FBytes.resize(FItems.size());
    }

    // The block of a private format or the bitmap; false when there is none.
    bool Block(const std::string& format, TBytes& bytes) const {
        if (format == ClipFormatText) return false;
        for (const TClipboardItem& item : FItems)
            if (item.Format == format) {
                bytes = BytesOf(FItems, item);
                return true;
            }
        return false;
    }

    QStringList formats() const override {
        QStringList list = QMimeData::formats();
        for (const QString& mime : FMimes)
            if (!list.contains(mime)) list.append(mime);
        if (FOffered && !list.contains(ImageMime())) list.append(ImageMime());
        return list;
    }

    bool hasFormat(const QString& mimeType) const override {
        return (FOffered && mimeType == ImageMime()) || FMimes.contains(mimeType) ||
               QMimeData::hasFormat(mimeType);
    }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        if (FOffered && mimeType == ImageMime()) {
            if (!FBuilt) {
                if (TBytes dib; Block(ClipFormatDIB, dib)) FPicture = DIBToImage(dib);
                FBuilt = true;
            }
            if (!FPicture.isNull()) return FPicture;
        }
        for (size_t i = 0; i < FItems.size(); ++i) {
            if (FItems[i].Format == ClipFormatText || MimeOf(FItems[i].Format) != mimeType) continue;
            // A byte array of its own, shared with the reader: it outlives this object should the
            // clipboard change during a long transfer.
            if (FBytes[i].isNull()) {
                const TBytes bytes = BytesOf(FItems, FItems[i]);
                FBytes[i] =
                    QByteArray(reinterpret_cast<const char*>(bytes.Data), static_cast<qsizetype>(bytes.Size));
            }
            return FBytes[i];
        }
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    static QString ImageMime() { return QStringLiteral("application/x-qt-image"); }
    std::vector<TClipboardItem> FItems;
    QStringList FMimes;
    mutable std::vector<QByteArray> FBytes;
    bool FOffered = false;
    mutable bool FBuilt = false;
    mutable QImage FPicture;
};

// The clipboard's contents when this process put them there.
const TClipboardMime* OwnContents(const QMimeData* mime) {
    return dynamic_cast<const TClipboardMime*>(mime);
}

class TQtSystemClipboard : public TSystemClipboard {
public:
    explicit TQtSystemClipboard(QClipboard* clipboard) : FClipboard(clipboard) {}

    bool HasFormat(const std::string& format) override {
        const QMimeData* mime = FClipboard->mimeData();
        if (mime == nullptr) return false;
        if (format == ClipFormatText) return mime->hasText();
        if (mime->hasFormat(MimeOf(format))) return true;
        return format == ClipFormatDIB && mime->hasImage();
    }

    bool GetData(const std::string& format, std::vector<uint8_t>& data) override {
        const QMimeData* mime = FClipboard->mimeData();
        if (mime == nullptr) return false;
        if (const TClipboardMime* own = OwnContents(mime))
            if (TBytes block; own->Block(format, block)) {
                data.assign(block.Data, block.Data + block.Size);
                return true;
            }
        if (format == ClipFormatText) {
            if (!mime->hasText()) return false;
            const QByteArray bytes = mime->text().toUtf8();
            data.assign(bytes.begin(), bytes.end());
            return true;
        }
        if (mime->hasFormat(MimeOf(format))) {
            const QByteArray bytes = mime->data(MimeOf(format));
            data.assign(bytes.begin(), bytes.end());
            return true;
        }
        if (format == ClipFormatDIB && mime->hasImage())
            return ImageToDIB(qvariant_cast<QImage>(mime->imageData()), data);
        return false;
    }

    void SetData(std::vector<TClipboardItem> items) override {
        FClipboard->setMimeData(new TClipboardMime(std::move(items)));
    }

    void Clear() override { FClipboard->clear(); }

    void Watch(void (*changed)()) override {
        if (FWatched == FClipboard) return;
        QObject::connect(FClipboard, &QClipboard::dataChanged, FClipboard, [changed] { changed(); });
        FWatched = FClipboard;
        changed();
    }

    QPointer<QClipboard> FClipboard;
    QPointer<QClipboard> FWatched;
};

} // namespace

TSystemClipboard* QtSystemClipboard() {
    // One per clipboard object: tests replace the application, and with it the clipboard.
    static TQtSystemClipboard* current = nullptr;
    QClipboard* clipboard = ApplicationClipboard();
    if (clipboard == nullptr) return nullptr;
    if (current == nullptr || current->FClipboard != clipboard) {
        delete current;
        current = new TQtSystemClipboard(clipboard);
    }
    return current;
}

} // namespace vell
