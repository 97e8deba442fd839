#include "platform/gui/QtGui.h"

#include "platform/GlyphFont.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "platform/MathUtil.h"

namespace vell {

namespace {

// Pixel sizes beyond this are refused: the glyph would not fit any surface anyway.
constexpr int MaxPixelSize = 32767;

// Glyph boxes up to this many pixels are rendered once and kept; larger ones are drawn each time.
constexpr int64_t MaxCachedBoxPixels = int64_t(1) << 22;
// The kept glyphs' bytes; beyond it the cache starts afresh.
constexpr size_t GlyphCacheBudget = size_t(32) << 20;

// A rendered character: its set pixels' bounding box relative to the top-left of its cell.
struct TGlyphBits {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint8_t> Bits; // Width x Height, one byte per pixel
};

// Text is redrawn whole on every change (the text tool redraws at each key), so each character of a
// font is rendered once: the platform's rasteriser with hinting costs far more than copying its bits.
class TGlyphCache {
public:
    std::shared_ptr<const TGlyphBits> Find(const std::string& key) {
        std::lock_guard<std::mutex> guard(FLock);
        auto it = FItems.find(key);
        return it != FItems.end() ? it->second : nullptr;
    }
    void Add(const std::string& key, std::shared_ptr<const TGlyphBits> glyph) {
        std::lock_guard<std::mutex> guard(FLock);
        const size_t bytes = glyph->Bits.size() + key.size() + 64;
        if (FBytes + bytes > GlyphCacheBudget) {
            FItems.clear();
            FBytes = 0;
        }
        if (FItems.emplace(key, std::move(glyph)).second) FBytes += bytes;
    }

private:
    std::mutex FLock;
    std::unordered_map<std::string, std::shared_ptr<const TGlyphBits>> FItems;
    size_t FBytes = 0;
};

TGlyphCache& GlyphCache() {
    static TGlyphCache cache;
    return cache;
}

// Draws the character in white with the top of its cell at (x, y) into a two-level mask.
void DrawGlyphMask(const QFont& font, int ascent, uint32_t code, int32_t x, int32_t y, int32_t width,
                   int32_t height, std::vector<uint8_t>& mask) {
    mask.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    QImage image(width, height, QImage::Format_Grayscale8);
    if (image.isNull()) return;
    image.fill(0);
    {
        const char32_t ch = code;
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setRenderHint(QPainter::TextAntialiasing, false);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QPointF(x, y + ascent), QString::fromUcs4(&ch, 1));
    }
    for (int32_t row = 0; row < height; ++row) {
        const uchar* src = image.constScanLine(row);
        uint8_t* dst = mask.data() + static_cast<size_t>(row) * static_cast<size_t>(width);
        for (int32_t col = 0; col < width; ++col)
            dst[col] = src[col] >= 128 ? 1 : 0;
    }
}

// A font of Qt's, with the characters it has drawn kept in the glyph cache.
class TQtGlyphFace : public TGlyphFace {
public:
    TQtGlyphFace(const std::string& name, int32_t height, uint8_t style);
    bool Measure(uint32_t code, bool exact, int32_t& width, int32_t& height) const override;
    void Render(uint32_t code, int32_t x, int32_t y, int32_t width, int32_t height,
                std::vector<uint8_t>& mask) const override;

private:
    QFont FFont;
    int FAscent = 0;
    int FCellHeight = 0;
    // The font's identity for the glyph cache.
    std::string FKey;
};

TQtGlyphFace::TQtGlyphFace(const std::string& name, int32_t height, uint8_t style) {
    QFont& f = FFont;
    f.setFamily(QString::fromStdString(name));
    f.setBold((style & fsBold) != 0);
    f.setItalic((style & fsItalic) != 0);
    f.setUnderline((style & fsUnderline) != 0);
    f.setStrikeOut((style & fsStrikeOut) != 0);
    // Two-level glyphs: the smoothing, where wanted, is done by supersampling in the raster core.
    f.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::NoSubpixelAntialias));
    int64_t cell = height == 0 ? DefaultGlyphCellHeight : height;
    int pixelSize;
    if (cell < 0) {
        pixelSize = static_cast<int>(std::min<int64_t>(-cell, MaxPixelSize));
    } else {
        // A cell height: scale the em so that ascent + descent come to the height asked for.
        constexpr int Reference = 1000;
        f.setPixelSize(Reference);
        const double refCell = QFontMetricsF(f).height();
        const double em = refCell > 0 ? double(std::min<int64_t>(cell, MaxPixelSize)) * Reference / refCell
                                      : double(std::min<int64_t>(cell, MaxPixelSize));
        pixelSize = std::clamp(Round(em), 1, MaxPixelSize);
    }
    f.setPixelSize(std::max(pixelSize, 1));
    const QFontMetrics fm(f);
    FAscent = fm.ascent();
    FCellHeight = fm.height();
    FKey = f.key().toStdString();
}

bool TQtGlyphFace::Measure(uint32_t code, bool exact, int32_t& width, int32_t& height) const {
    const char32_t ch = code;
    const QString s = QString::fromUcs4(&ch, 1);
    const QFontMetrics fm(FFont);
    width = fm.horizontalAdvance(s);
    height = fm.height() + (exact ? fm.lineWidth() : 0);
    return true;
}

void TQtGlyphFace::Render(uint32_t code, int32_t x, int32_t y, int32_t width, int32_t height,
                          std::vector<uint8_t>& mask) const {
    const std::string key = FKey + '\x1f' + std::to_string(code);
    std::shared_ptr<const TGlyphBits> glyph = GlyphCache().Find(key);
    if (!glyph) {
        // Rendered once with room all round for bearings, slant and the underline, then cut to its ink.
        const char32_t ch = code;
        const int64_t advance = std::max(QFontMetrics(FFont).horizontalAdvance(QString::fromUcs4(&ch, 1)), 1);
        const int64_t pad = FFont.pixelSize() / 2 + 4;
        const int64_t boxWidth = 2 * advance + 2 * pad, boxHeight = FCellHeight + 2 * pad;
        if (boxWidth * boxHeight > MaxCachedBoxPixels) {
            DrawGlyphMask(FFont, FAscent, code, x, y, width, height, mask);
            return;
        }
        std::vector<uint8_t> box;
        DrawGlyphMask(FFont, FAscent, code, static_cast<int32_t>(pad), static_cast<int32_t>(pad),
                      static_cast<int32_t>(boxWidth), static_cast<int32_t>(boxHeight), box);
        int32_t left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
        for (int32_t row = 0; row < boxHeight; ++row)
            for (int32_t col = 0; col < boxWidth; ++col)
                if (box[size_t(row) * size_t(boxWidth) + size_t(col)]) {
                    left = std::min(left, col), right = std::max(right, col);
                    top = std::min(top, row), bottom = std::max(bottom, row);
                }
        auto bits = std::make_shared<TGlyphBits>();
        if (right >= 0) {
            bits->Left = left - static_cast<int32_t>(pad);
            bits->Top = top - static_cast<int32_t>(pad);
            bits->Width = right - left + 1;
            bits->Height = bottom - top + 1;
            bits->Bits.resize(size_t(bits->Width) * size_t(bits->Height));
            for (int32_t row = 0; row < bits->Height; ++row)
                std::copy_n(box.data() + size_t(top + row) * size_t(boxWidth) + size_t(left), bits->Width,
                            bits->Bits.data() + size_t(row) * size_t(bits->Width));
        }
        glyph = bits;
        GlyphCache().Add(key, std::move(bits));
    }
    // The kept bits at the cell's place, cut to the mask.
    for (int32_t row = 0; row < glyph->Height; ++row) {
        const int64_t ty = int64_t(y) + glyph->Top + row;
        if (ty < 0 || ty >= height) continue;
        const uint8_t* src = glyph->Bits.data() + size_t(row) * size_t(glyph->Width);
        uint8_t* dst = mask.data() + size_t(ty) * size_t(width);
        for (int32_t col = 0; col < glyph->Width; ++col) {
            const int64_t tx = int64_t(x) + glyph->Left + col;
            if (src[col] && tx >= 0 && tx < width) dst[tx] = 1;
        }
    }
}

} // namespace

std::unique_ptr<TGlyphFace> NewQtGlyphFace(const std::string& name, int32_t height, uint8_t style) {
    return std::make_unique<TQtGlyphFace>(name, height, style);
}

} // namespace vell
