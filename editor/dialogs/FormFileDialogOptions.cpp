// The image save dialog's option group: the controls of each file type, made from the dialog's options
// when the type is chosen and written back into them when the dialog closes with OK.
#include <algorithm>
#include <functional>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>

#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/FormCur.h"
#include "editor/dialogs/FormFileDialog.h"
#include "editor/dialogs/FormJpeg.h"
#include "raster/DIBSurface.h"

namespace vell {

namespace {

// The greatest hot spot offered without an image to keep it inside.
constexpr int32_t HotSpotLimitWithoutImage = 100;

// The controls of one type in rows, each with what it writes back on OK.
class TTypeOptionPanel : public TSaveOptionPanel {
public:
    // Takes the starting values but makes no controls. MakeSaveOptionPanel calls the Add methods
    // for the rows the type needs and then EndRows.
    TTypeOptionPanel(QWidget* parent, const TSaveVellOptions& options)
        : TSaveOptionPanel(parent), FOptions(options) {
        setObjectName("OptionPanel");
        FGrid = new QGridLayout(this);
        FGrid->setContentsMargins(0, 0, 0, 0);
    }

    // Runs the callbacks in the order their rows were added. Each writes just its own fields, so
    // options of other types keep the values they had in the target.
    void Collect(TSaveVellOptions& options) override {
        for (const auto& collect : FCollect)
            collect(options);
    }

    QCheckBox* AddCheck(const char* name, const char* section, const char* key, const char* fallback,
                        bool TSaveVellOptions::*field) {
        // The member pointer serves both ways: it reads the starting state here and names the
        // field to write in the callback. The callback captures by value because it runs long
        // after this call has returned; the check box it points to is a child of the panel.
        QCheckBox* check = MakeCheck(this, name, DialogPlain(section, key, fallback));
        check->setChecked(FOptions.*field);
        FGrid->addWidget(check, FGrid->rowCount(), 0, 1, 2);
        FCollect.push_back([check, field](TSaveVellOptions& o) { o.*field = check->isChecked(); });
        return check;
    }
    void AddAlpha(bool TSaveVellOptions::*field) {
        AddCheck("CheckAlpha", "Common", "WithAlphaCh", "With alpha channel", field);
    }

    // A label and a field on one row.
    void AddRow(QLabel* label, QWidget* field) {
        // Read once, before anything is added: placing the label makes the grid grow, so a second
        // rowCount() would put the field one row lower.
        const int row = FGrid->rowCount();
        label->setBuddy(field);
        FGrid->addWidget(label, row, 0);
        FGrid->addWidget(field, row, 1);
    }
    QLabel* MakeLabel(const char* name, const char* section, const char* key, const char* fallback) {
        auto* label = new QLabel(DialogColon(section, key, fallback), this);
        label->setObjectName(name);
        return label;
    }

    void AddGif() {
        AddCheck("CheckOptimize", "Common", "Optimize", "Optimize", &TSaveVellOptions::GifOptimize);
        AddCheck("CheckInt", "Common", "Interlaced", "Interlaced", &TSaveVellOptions::GifInterlaced);
        // The loop check and its count share a row; the count is taken only while it is enabled.
        QCheckBox* loop = MakeCheck(this, "CheckLoop", DialogPlain("Common", "Loop", "Loop"));
        loop->setChecked(FOptions.GifLoop);
        QSpinBox* count = MakeSpin(this, "SpinLoop", 0, 65535);
        // A count outside the box's range is brought to the nearest end, so 70000 shows as 65535
        // and -1 as 0.
        count->setValue(std::clamp(FOptions.GifLoopCount, 0, 65535));
        // Set by hand for the starting state, since toggled reports later changes and the
        // connection is made after setChecked.
        count->setEnabled(loop->isChecked());
        connect(loop, &QCheckBox::toggled, count, &QWidget::setEnabled);
        const int row = FGrid->rowCount();
        FGrid->addWidget(loop, row, 0);
        FGrid->addWidget(count, row, 1);
        // With the loop box off, GifLoopCount keeps its earlier value, even if the disabled spin
        // box shows another.
        FCollect.push_back([loop, count](TSaveVellOptions& o) {
            o.GifLoop = loop->isChecked();
            if (count->isEnabled()) o.GifLoopCount = count->value();
        });

        QLabel* label = MakeLabel("LabelCom", "Common", "Comment", "Comment");
        auto* memo = new QPlainTextEdit(this);
        memo->setObjectName("MemoCom");
        memo->setLineWrapMode(QPlainTextEdit::NoWrap);
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        memo->setTabChangesFocus(true);
        // The memo fills what the group has left; its own wish for height would take it from the file list.
        memo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
        // The ignored height hint leaves this minimum as the floor: two text lines, the horizontal
        // scroll bar and the frame above and below. With a line spacing of 16, a bar of 14 and a
        // frame of 1 that is 32 + 14 + 2 = 48.
        memo->setMinimumHeight(2 * memo->fontMetrics().lineSpacing() +
                               memo->horizontalScrollBar()->sizeHint().height() + 2 * memo->frameWidth());
        QString text = QString::fromStdString(FOptions.GifComment);
        // The memo separates lines by LF alone, and the callback below turns each back into CR LF.
        // "a\r\nb" thus returns unchanged, while a lone LF in the comment comes back as CR LF.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        memo->setPlainText(text);
        label->setBuddy(memo);
        FGrid->addWidget(label, FGrid->rowCount(), 0, 1, 2);
        FGrid->addWidget(memo, FGrid->rowCount(), 0, 1, 2);
        // The memo was added last, so its row is rowCount() - 1. EndRows finds this stretch and
        // adds no filler row.
        FGrid->setRowStretch(FGrid->rowCount() - 1, 1);
        // A memo of blanks only leaves the comment as it was.
        FCollect.push_back([memo](TSaveVellOptions& o) {
            // Trimming serves the test alone; a comment with any visible text is stored with its
            // leading and trailing blanks.
            QString typed = memo->toPlainText();
            if (typed.trimmed().isEmpty()) return;
            typed.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
            o.GifComment = typed.toStdString();
        });
    }

    void AddJpeg() {
        QSpinBox* quality = MakeSpin(this, "SpinQuality", 1, 100);
        quality->setValue(std::clamp(FOptions.JpegQuality, 1, 100));
        auto* more = new QToolButton(this);
        more->setObjectName("JpegButton");
        more->setText(QStringLiteral("..."));
        // The row is built here because AddRow takes a single widget, while this field is a layout
        // of spin box and button.
        const int row = FGrid->rowCount();
        QLabel* label = MakeLabel("LabelQuality", "Common", "Quality", "Quality");
        label->setBuddy(quality);
        auto* field = new QHBoxLayout;
        field->setContentsMargins(0, 0, 0, 0);
        field->addWidget(quality, 1);
        field->addWidget(more);
        FGrid->addWidget(label, row, 0);
        FGrid->addLayout(field, row, 1);
        // The JPEG window previews the image at the quality chosen there; its progressive box stays
        // here.
        TDIBSurface* source = FOptions.SourceImage;
        // An accepted quality goes into the spin box, not into the options; it reaches them
        // through Collect like a typed one. Cancelling leaves the box alone. The surface is held
        // as a plain pointer, so it must outlive the panel.
        connect(more, &QToolButton::clicked, this, [this, quality, source] {
            TJpegParams params;
            params.Quality = quality->value();
            params.ShowProgressive = false;
            if (ExecuteFormJpeg(window(), params, source)) quality->setValue(params.Quality);
        });
        FCollect.push_back([quality](TSaveVellOptions& o) { o.JpegQuality = quality->value(); });
        AddCheck("CheckProg", "Common", "Progressive", "Progressive", &TSaveVellOptions::JpegProgressive);
    }

    void AddIconMode() {
        auto* combo = new QComboBox(this);
        combo->setObjectName("ComboOverwrite");
        combo->addItem(DialogPlain("FileDialog", "IconSaveNew", "New file"));
        combo->addItem(DialogPlain("FileDialog", "IconSaveUpdate", "Update"));
        combo->addItem(DialogPlain("FileDialog", "IconSaveCustomize", "Customize"));
        // The item order is the meaning of IcoSaveMode: index 0 new, 1 update, 2 choose.
        // Reordering the items would change what is stored. The clamp keeps an entry selected, so
        // 5 shows the last one and currentIndex() is not -1.
        combo->setCurrentIndex(std::clamp(FOptions.IcoSaveMode, 0, 2));
        AddRow(MakeLabel("LabelOverwrite", "FileDialog", "Overwrite", "Overwrite"), combo);
        FCollect.push_back([combo](TSaveVellOptions& o) { o.IcoSaveMode = combo->currentIndex(); });
    }

    // The hot spot, kept inside the image being saved (without one, within a small fixed range).
    void AddHotSpot() {
        // Sizes, not greatest positions: 101 here gives a range of 0 to 100 below. An image with a
        // zero side also keeps these, as its size would give an upper limit of -1.
        int32_t width = HotSpotLimitWithoutImage + 1, height = HotSpotLimitWithoutImage + 1;
        if (const TDIBSurface* image = FOptions.SourceImage;
            image != nullptr && image->Width > 0 && image->Height > 0) {
            width = image->Width;
            height = image->Height;
        }
        const TPoint at = ClampHotSpot(TPoint{FOptions.HotSpotX, FOptions.HotSpotY}, width, height);
        // The last pixel is size - 1, so a width of 32 allows 0 to 31. The cap at 0xFFFF keeps the
        // later cast to uint16_t from losing bits on a wider image.
        QSpinBox* x = MakeSpin(this, "EditX", 0, std::min(width - 1, 0xFFFF));
        QSpinBox* y = MakeSpin(this, "EditY", 0, std::min(height - 1, 0xFFFF));
        x->setValue(at.X);
        y->setValue(at.Y);
        AddRow(MakeLabel("LabelX", "Cursor", "HotSpotX", "Hot spot X"), x);
        AddRow(MakeLabel("LabelY", "Cursor", "HotSpotY", "Hot spot Y"), y);
        FCollect.push_back([x, y](TSaveVellOptions& o) {
            o.HotSpotX = static_cast<uint16_t>(x->value());
            o.HotSpotY = static_cast<uint16_t>(y->value());
        });
    }

    // Must come after the last row is added, as it looks for a stretch among the existing rows and
    // may append one.
    void EndRows() {
        // Without a growing row the controls sit at the top of the group.
        bool grows = false;
        for (int row = 0; row < FGrid->rowCount(); ++row)
            grows = grows || FGrid->rowStretch(row) > 0;
        // The index is one past the last row, so this creates an empty row that takes the spare
        // height.
        if (!grows) FGrid->setRowStretch(FGrid->rowCount(), 1);
        // Spare width goes to the field column; the labels keep their own width.
        FGrid->setColumnStretch(1, 1);
    }

private:
    // A copy, so later changes to the caller's options do not reach the panel. SourceImage is
    // copied as a pointer and still refers to the caller's surface.
    const TSaveVellOptions FOptions;
    QGridLayout* FGrid = nullptr;
    std::vector<std::function<void(TSaveVellOptions&)>> FCollect;
};

} // namespace

// Matching is exact, so "PNG" finds nothing. Types listed together share one option: a choice made
// for "ico" also shows for "cur" and "ani".
bool TSaveVellOptions::*SaveAlphaField(const std::string& ext, bool showNativeAlpha) {
    using O = TSaveVellOptions;
    if (ext == "vel") return showNativeAlpha ? &O::NativeAlpha : nullptr;
    if (ext == "bmp" || ext == "dib") return &O::BmpAlpha;
    if (ext == "png") return &O::PngAlpha;
    if (ext == "tif" || ext == "tiff") return &O::TiffAlpha;
    if (ext == "tga") return &O::TgaAlpha;
    if (ext == "ico" || ext == "cur" || ext == "ani") return &O::IcoAlpha;
    return nullptr;
}

bool SaveAlphaOf(const TSaveVellOptions& options, const std::string& ext) {
    bool TSaveVellOptions::*field = SaveAlphaField(ext, options.ShowNativeAlpha);
    // The null test must come first, since reading through a null member pointer is undefined. For
    // "vel" with NativeAlpha true but ShowNativeAlpha false, the result is false.
    return field != nullptr && options.*field;
}

TSaveOptionPanel* MakeSaveOptionPanel(const std::string& ext, const TSaveVellOptions& options,
                                      QWidget* parent) {
    bool TSaveVellOptions::*alpha = SaveAlphaField(ext, options.ShowNativeAlpha);
    const bool gif = ext == "gif", jpeg = ext == "jpg" || ext == "jpeg";
    // Decided before anything is made, so no empty panel is left in parent. The types handled
    // below pass by their alpha option or as GIF or JPEG; a new type with neither would have to be
    // added to this test.
    if (alpha == nullptr && !gif && !jpeg) return nullptr;
    auto* panel = new TTypeOptionPanel(parent, options);
    // The order of these calls is the order of the rows. "cur" gets the overwrite choice, alpha,
    // then the hot spot; "ani" gets the same without the overwrite choice.
    if (gif) panel->AddGif();
    if (jpeg) panel->AddJpeg();
    if (ext == "tga")
        panel->AddCheck("CheckComp", "Common", "Compressed", "Compressed", &TSaveVellOptions::TgaCompressed);
    if (ext == "ico" || ext == "cur") panel->AddIconMode();
    if (alpha != nullptr) panel->AddAlpha(alpha);
    if (ext == "cur" || ext == "ani") panel->AddHotSpot();
    panel->EndRows();
    return panel;
}

} // namespace vell
