/*
 * Lets the user pick an image effect, tune its settings and see the result before accepting it.
 * SetSource takes a 24-bit copy of the image, fits the controls' ranges to it and selects the
 * remembered effect. From then on a changed control updates FValues and calls Apply, which copies
 * the untouched source over the working image, runs ApplyEffect on it and repaints the preview.
 * The mouse pans the preview or moves and resizes the light, whose effect is computed when the
 * drag ends. GetResult shares the working image, and done stores the settings for the next dialog.
 */
#include "editor/dialogs/FormEffect.h"

#include <algorithm>
#include <new>
#include <utility>

#include <QCheckBox>
#include <QCursor>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "editor/dialogs/ChooseColor.h"
#include "editor/dialogs/DialogSupport.h"
#include "platform/Exceptions.h"
#include "platform/QuitSignals.h"
#include "raster/Effects.h"
#include "raster/ui/DXPaintBox.h"
#include "services/Lang.h"

namespace vell {

namespace {

// The numbers are indexes into the stacked Pages widget, so they must follow the order in which
// the constructor adds the pages. pgNone hides the settings box.
enum TPage { pgNone = -1, pgNoise, pgMosaic, pgLight, pgButton };

// One effect of the list: its language key and fallback text, its kernel if it is a plain
// convolution (null otherwise), and the settings page it needs.
struct TEffectEntry {
    const char* Key;
    const char* Fallback;
    const TConvolutionKernel* Kernel;
    int Page;
};

// The index is both the effect number and the list box row, so the order has to match the ef
// constants. Spotlight must come right after Light, because ApplyEffect uses effect - efLight as a
// slot number.
const TEffectEntry Entries[efCount] = {
    {"Original", "(Original)", nullptr, pgNone},
    {"Blur", "Blur", &KernelBlur, pgNone},
    {"BlurMore", "Blur more", &KernelBlurMore, pgNone},
    {"Sharpen", "Sharpen", &KernelSharpen, pgNone},
    {"SharpenMore", "Sharpen more", &KernelSharpenMore, pgNone},
    {"Noise", "Noise", nullptr, pgNoise},
    {"Mosaic", "Mosaic", nullptr, pgMosaic},
    {"FindEdges", "Find edges", &KernelFindEdges, pgNone},
    {"FindEdges2", "Find edges 2", &KernelFindEdges2, pgNone},
    {"Emboss", "Emboss", &KernelEmboss, pgNone},
    {"EmbossMore", "Emboss more", &KernelEmbossMore, pgNone},
    {"Light", "Light", nullptr, pgLight},
    {"Spotlight", "Spotlight", nullptr, pgLight},
    {"Buttonize", "Buttonize", nullptr, pgButton},
};

// The preview's size, fixed before the image arrives: a widget has no final size until it is shown.
constexpr int PreviewSide = 240;
// How far the view pans per tick while a light drag is held outside the preview.
constexpr int ScrollStep = 8;

QSpinBox* Spin(QWidget* parent, const char* name) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(name);
    return spin;
}

QScrollBar* Bar(QWidget* parent, const char* name) {
    auto* bar = new QScrollBar(Qt::Horizontal, parent);
    bar->setObjectName(name);
    bar->setMinimumWidth(140);
    return bar;
}

// A label, a scroll bar and its spin edit on one row of the grid.
void AddRow(QGridLayout* grid, int row, const QString& label, QScrollBar* bar, QSpinBox* spin) {
    grid->addWidget(new QLabel(label, grid->parentWidget()), row, 0);
    grid->addWidget(bar, row, 1);
    grid->addWidget(spin, row, 2);
}

// Signals are blocked because a narrower range can clamp the value, which would otherwise count as
// a change by the user and run the effect.
void SetRange(QScrollBar* bar, QSpinBox* spin, int low, int high) {
    const QSignalBlocker a(bar), b(spin);
    bar->setRange(low, high);
    spin->setRange(low, high);
}

// Sets a bar and its spin box without signals, so that neither answers the other and no effect
// runs. Each control still clamps the value to its own range.
void SetBoth(QScrollBar* bar, QSpinBox* spin, int value) {
    const QSignalBlocker a(bar), b(spin);
    bar->setValue(value);
    spin->setValue(value);
}

// The colour has red in its lowest byte while a style sheet wants red first: 0xFF8040 is taken
// apart into 40, 80 and ff and gives #4080ff.
QString SwatchStyle(int32_t color) {
    return QString("background-color: #%1%2%3; border: 1px solid black;")
        .arg(color & 0xFF, 2, 16, QChar('0'))
        .arg((color >> 8) & 0xFF, 2, 16, QChar('0'))
        .arg((color >> 16) & 0xFF, 2, 16, QChar('0'));
}

} // namespace

// Runs one effect on surface in place. A number outside the table changes nothing, and neither
// does efOriginal, which has no kernel and falls to the default case. Only convolutions report
// progress, and only the noise uses the seed.
void ApplyEffect(TDIBSurface& surface, int32_t effect, const TEffectValues& values, uint32_t seed,
                 const std::function<void(int32_t, int32_t)>& progress) {
    if (effect < 0 || effect >= efCount) return;
    if (const TConvolutionKernel* kernel = Entries[effect].Kernel) {
        surface.Convolve(*kernel, progress);
        return;
    }
    switch (effect) {
    case efNoise:
        surface.AddNoise(values.NoiseAmount, seed);
        break;
    case efMosaic:
        surface.Mosaic(values.MosaicX, values.MosaicY);
        break;
    case efLight:
    case efSpotlight: {
        // Light and Spotlight keep separate positions, sizes and colours: slot 0 for Light and 1
        // for Spotlight, the same choice LightSlot makes.
        const int slot = effect - efLight;
        surface.SpotLight(values.LightX[slot], values.LightY[slot], values.LightSize[slot],
                          values.LightColor[slot], effect == efSpotlight);
        break;
    }
    case efButtonize:
        surface.Buttonize(values.ButtonBorder, values.ButtonDepth, values.ButtonPressed);
        break;
    default:
        break;
    }
}

// ---- the preview box ----

TEffectPreview::TEffectPreview(TFormEffect& form) : QWidget(&form), FForm(form) {
    setObjectName("PaintBox");
    setFixedSize(ScaleByDpi(PreviewSide), ScaleByDpi(PreviewSide));
    // Without tracking, Qt sends moves only while a button is held, and Move could not change the
    // cursor as it passes over the light and its handles.
    setMouseTracking(true);
}

void TEffectPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    FForm.Paint(painter);
}

void TEffectPreview::mousePressEvent(QMouseEvent* event) {
    FForm.Press(event->position().toPoint(), event->button());
}

void TEffectPreview::mouseMoveEvent(QMouseEvent* event) {
    FForm.Move(event->position().toPoint());
}

void TEffectPreview::mouseReleaseEvent(QMouseEvent*) {
    FForm.Release();
}

// ---- the dialog ----

TEffectValues& TFormEffect::Remembered() {
    // One set of values for the whole run of the program. The constructor copies it into FValues,
    // and done writes it back.
    static TEffectValues values;
    return values;
}

// Builds the form without an image. Ranges that depend on the image size are left to SetSource;
// until that is called, the preview is painted black.
TFormEffect::TFormEffect(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormEffect");
    setWindowTitle(DialogPlain("ActionName", "ImageEffect", "Effects"));
    FValues = Remembered();
    // One seed for the life of the dialog: Apply passes the same one at each change, so moving the
    // amount does not also bring a new seed.
    FSeed = RandomEffectSeed();
    FSource.SetSwappable(false);
    FWorking.SetSwappable(false);
    FShownAlpha.SetSwappable(false);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* listLabel = new QLabel(DialogLabel("ActionName", "ImageEffect", 'E', "Effects"), this);
    ListBox = new QListWidget(this);
    ListBox->setObjectName("ListBox");
    for (const TEffectEntry& entry : Entries)
        ListBox->addItem(DialogText("Effects", entry.Key, entry.Fallback));
    ListBox->setFixedWidth(ScaleByDpi(150));
    listLabel->setBuddy(ListBox);
    left->addWidget(listLabel);
    left->addWidget(ListBox);
    top->addLayout(left);

    auto* right = new QVBoxLayout;
    auto* frame = MakeWhitePanel(this, false);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(1, 1, 1, 1);
    PaintBox = new TEffectPreview(*this);
    frameLayout->addWidget(PaintBox);
    right->addWidget(frame, 0, Qt::AlignHCenter);
    Progress = new QProgressBar(this);
    Progress->setObjectName("Progress");
    Progress->setTextVisible(false);
    Progress->setMaximumHeight(8);
    right->addWidget(Progress);
    PageBox = new QGroupBox(this);
    auto* pageLayout = new QVBoxLayout(PageBox);
    Pages = new QStackedWidget(PageBox);
    Pages->addWidget(MakeNoisePage());
    Pages->addWidget(MakeMosaicPage());
    Pages->addWidget(MakeLightPage());
    Pages->addWidget(MakeButtonPage());
    pageLayout->addWidget(Pages);
    right->addWidget(PageBox);
    right->addStretch();
    top->addLayout(right);
    layout->addLayout(top);
    Buttons = MakeOkCancel(this);
    layout->addWidget(Buttons);

    FScrollTimer = new QTimer(this);
    FScrollTimer->setInterval(50);
    connect(FScrollTimer, &QTimer::timeout, this, [this] { ScrollTick(); });
    connect(ListBox, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0) SelectEffect(row);
    });
    PageBox->setVisible(false);
    // No row is current yet, so this disables OK.
    UpdateOk();
}

TFormEffect::~TFormEffect() = default;

// Connects a bar and its spin box to one handler, whose flag tells which of the two holds the new
// value. While FSyncing is set, the code itself is moving the controls and both connections stay
// silent.
void TFormEffect::Pair(QScrollBar* bar, QSpinBox* spin, const std::function<void(bool)>& changed) {
    connect(bar, &QScrollBar::valueChanged, this, [this, changed] {
        if (!FSyncing) changed(true);
    });
    connect(spin, &QSpinBox::valueChanged, this, [this, changed] {
        if (!FSyncing) changed(false);
    });
}

QWidget* TFormEffect::MakeNoisePage() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    NoiseAmount = Bar(page, "NoiseAmount");
    SpinNoise = Spin(page, "SpinNoise");
    SetRange(NoiseAmount, SpinNoise, 1, 255);
    AddRow(grid, 0, DialogColon("Effects", "Amount", "Amount"), NoiseAmount, SpinNoise);
    Pair(NoiseAmount, SpinNoise, [this](bool fromBar) { NoiseChanged(fromBar); });
    return page;
}

QWidget* TFormEffect::MakeMosaicPage() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    MosaicX = Bar(page, "MosaicX");
    SpinMosaicX = Spin(page, "SpinMosaicX");
    MosaicY = Bar(page, "MosaicY");
    SpinMosaicY = Spin(page, "SpinMosaicY");
    CheckSync = MakeCheck(page, "CheckSync", DialogText("Effects", "Synchronize", "Synchronize"));
    AddRow(grid, 0, "X:", MosaicX, SpinMosaicX);
    AddRow(grid, 1, "Y:", MosaicY, SpinMosaicY);
    grid->addWidget(CheckSync, 2, 1);
    Pair(MosaicX, SpinMosaicX, [this](bool fromBar) { MosaicChanged(fromBar, true); });
    Pair(MosaicY, SpinMosaicY, [this](bool fromBar) { MosaicChanged(fromBar, false); });
    connect(CheckSync, &QCheckBox::toggled, this, [this](bool on) {
        // When LoadControls sets the box, there is nothing to store or compute here. For a click
        // by the user, the call below lets X lead, so that Y takes its size when the box is
        // checked.
        if (FLoading) return;
        FValues.MosaicSync = on;
        MosaicChanged(true, true);
    });
    return page;
}

QWidget* TFormEffect::MakeLightPage() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    SpinLightX = Spin(page, "SpinLightX");
    SpinLightY = Spin(page, "SpinLightY");
    ScrollLightSize = Bar(page, "ScrollLightSize");
    SpinLightSize = Spin(page, "SpinLightSize");
    Shape = new QFrame(page);
    Shape->setObjectName("Shape");
    Shape->setFixedSize(ScaleByDpi(24), ScaleByDpi(18));
    // A QFrame has no clicked signal, so clicks on the swatch are caught in eventFilter.
    Shape->installEventFilter(this);
    btnLightCol = new QPushButton(DialogLabel("Common", "Color", 'C', "Color"), page);
    btnLightCol->setObjectName("btnLightCol");
    // Push buttons in a dialog are auto-default unless told otherwise; Enter could then open the
    // colour dialog instead of accepting the form.
    btnLightCol->setAutoDefault(false);
    auto* xy = new QHBoxLayout;
    xy->addWidget(new QLabel("X:", page));
    xy->addWidget(SpinLightX);
    xy->addWidget(new QLabel("Y:", page));
    xy->addWidget(SpinLightY);
    grid->addLayout(xy, 0, 0, 1, 3);
    AddRow(grid, 1, DialogLabel("Common", "Size", 'S', "Size"), ScrollLightSize, SpinLightSize);
    grid->addWidget(btnLightCol, 2, 0);
    grid->addWidget(Shape, 2, 1, Qt::AlignLeft);
    Pair(ScrollLightSize, SpinLightSize, [this](bool fromBar) { LightChanged(fromBar); });
    // The position has no scroll bars, so these boxes are connected directly, with the same
    // FSyncing test that Pair makes.
    for (QSpinBox* spin : {SpinLightX, SpinLightY})
        connect(spin, &QSpinBox::valueChanged, this, [this] {
            if (!FSyncing) LightChanged(false);
        });
    connect(btnLightCol, &QPushButton::clicked, this, [this] { ChooseLightColor(); });
    return page;
}

QWidget* TFormEffect::MakeButtonPage() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    ScrollBorder = Bar(page, "ScrollBorder");
    SpinBorder = Spin(page, "SpinBorder");
    ScrollDepth = Bar(page, "ScrollDepth");
    SpinDepth = Spin(page, "SpinDepth");
    {
        // The bar ends at 100 while the spin box goes on to 255, so the spin box is the one that
        // holds the true depth.
        const QSignalBlocker a(ScrollDepth), b(SpinDepth);
        ScrollDepth->setRange(1, 100);
        SpinDepth->setRange(1, 255);
    }
    CheckPush = MakeCheck(page, "CheckPush", DialogText("Effects", "Pressed", "Pressed"));
    AddRow(grid, 0, DialogColon("Effects", "BorderWidth", "Border width"), ScrollBorder, SpinBorder);
    AddRow(grid, 1, DialogColon("Effects", "Depth", "Depth"), ScrollDepth, SpinDepth);
    grid->addWidget(CheckPush, 2, 1);
    // The changed control's value goes to its twin.
    for (auto [barOf, spinOf] : {std::pair{ScrollBorder, SpinBorder}, std::pair{ScrollDepth, SpinDepth}})
        Pair(barOf, spinOf, [this, bar = barOf, spin = spinOf](bool fromBar) {
            // Keeps the twin's own signal from coming back. With 200 entered as the depth the bar
            // stops at 100; without the flag, that 100 would be copied over the 200.
            FSyncing = true;
            if (fromBar)
                spin->setValue(bar->value());
            else
                bar->setValue(spin->value());
            FSyncing = false;
            ButtonChanged();
        });
    connect(CheckPush, &QCheckBox::toggled, this, [this] { ButtonChanged(); });
    return page;
}

// Takes a copy of image without its alpha channel for the effects to work on, and optionally an
// alpha used only to show the preview. When an allocation throws std::bad_alloc, the copies are
// cleared and EOutOfResources is thrown with a readable message.
void TFormEffect::SetSource(TDIBSurface& image, TDIBSurface* shownAlpha) {
    try {
        FSource.CopyFrom(image);
        FSource.FreeAlpha();
        FShownAlpha.Clear();
        // Paint reads this alpha by the image's own rows and columns, so one of another size is
        // left out and the preview is drawn opaque.
        if (shownAlpha != nullptr && shownAlpha->Width == FSource.Width &&
            shownAlpha->Height == FSource.Height)
            FShownAlpha.CopyFrom(*shownAlpha);
        if (FSource.BitCount != 24) FSource.SetBitCount(24);
        FWorking.ShareFrom(FSource);
        // Some headroom for the result and the effects' own copies.
        std::unique_ptr<TDIBSurface> probe = std::make_unique<TDIBSurface>();
        probe->SetSwappable(false);
        // The probe is freed at the end of the try block; it only tests whether one more 24-bit
        // image of this size can be had.
        probe->SetSize(FSource.Width, FSource.Height, 24);
    } catch (const std::bad_alloc&) {
        FSource.Clear();
        FWorking.Clear();
        FShownAlpha.Clear();
        throw EOutOfResources(LangOr("Effects", "NotEnoughMemory",
                                     "There is not enough memory for the effects of an image this large."));
    }
    const int32_t w = FSource.Width, h = FSource.Height;
    // A block covers at most half the image, but the upper limit is at least 2: 640 pixels allow
    // 320, and 3 pixels allow 2.
    SetRange(MosaicX, SpinMosaicX, 1, std::max(w / 2, 2));
    SetRange(MosaicY, SpinMosaicY, 1, std::max(h / 2, 2));
    // The light may lie ten times the longer side away, which is 6400 for 640 x 480. The product
    // is made in 64 bits and capped at 1048576, so a side of 200000 gives the cap instead of
    // 2000000.
    const int32_t s = int32_t(std::min<int64_t>(10LL * std::max(w, h), 1 << 20));
    {
        const QSignalBlocker a(SpinLightX), b(SpinLightY);
        SpinLightX->setRange(-s, s);
        SpinLightY->setRange(-s, s);
    }
    SetRange(ScrollLightSize, SpinLightSize, 1, std::max(s, 1));
    // Half the shorter side, 240 for 640 x 480, and at least 1 so that the range stays valid for
    // tiny images.
    SetRange(ScrollBorder, SpinBorder, 1, std::max(std::min(w / 2, h / 2), 1));
    FScroll = {};
    const int32_t effect = std::clamp(FValues.Effect, 0, efCount - 1);
    {
        // With the list's signal blocked and SelectEffect called directly, the effect runs even if
        // this row was already current, and not a second time through the signal. The ranges must
        // be set by now, because LoadControls passes the remembered values through them.
        const QSignalBlocker block(ListBox);
        ListBox->setCurrentRow(effect);
    }
    SelectEffect(effect);
}

// Made on first demand and kept until Apply drops it. The dialog owns the surface, so the pointer
// must not be used after a further Apply or once the dialog is gone.
TDIBSurface* TFormEffect::GetResult() {
    if (!FResult) {
        auto result = std::make_unique<TDIBSurface>();
        result->SetSwappable(false);
        result->ShareFrom(FWorking);
        FResult = std::move(result);
    }
    return FResult.get();
}

int32_t TFormEffect::SelectedEffect() const {
    return ListBox->currentRow();
}

// The row has to be current first, since LoadControls and RunEffect find the effect and the
// light's slot through it. LoadControls comes before RunEffect so that the effect works with
// values already clamped to this image.
void TFormEffect::SelectEffect(int32_t index) {
    if (index < 0 || index >= efCount) return;
    if (ListBox->currentRow() != index) {
        const QSignalBlocker block(ListBox);
        ListBox->setCurrentRow(index);
    }
    LoadControls();
    RunEffect();
}

// Shows FValues in the controls without treating that as input. FSyncing silences the paired
// handlers, and FLoading keeps the check boxes' handlers from writing FValues while other controls
// still hold old values.
void TFormEffect::LoadControls() {
    FLoading = true;
    FSyncing = true;
    SetBoth(NoiseAmount, SpinNoise, FValues.NoiseAmount);
    CheckSync->setChecked(FValues.MosaicSync);
    SetBoth(MosaicX, SpinMosaicX, FValues.MosaicX);
    SetBoth(MosaicY, SpinMosaicY, FValues.MosaicY);
    const int slot = LightSlot();
    SpinLightX->setValue(FValues.LightX[slot]);
    SpinLightY->setValue(FValues.LightY[slot]);
    SetBoth(ScrollLightSize, SpinLightSize, FValues.LightSize[slot]);
    Shape->setStyleSheet(SwatchStyle(FValues.LightColor[slot]));
    SetBoth(ScrollBorder, SpinBorder, FValues.ButtonBorder);
    {
        const QSignalBlocker a(ScrollDepth), b(SpinDepth);
        ScrollDepth->setValue(FValues.ButtonDepth);
        SpinDepth->setValue(FValues.ButtonDepth);
    }
    CheckPush->setChecked(FValues.ButtonPressed);
    FSyncing = false;
    // The controls' ranges may have clamped the remembered values.
    FValues.NoiseAmount = SpinNoise->value();
    FValues.MosaicX = SpinMosaicX->value();
    FValues.MosaicY = SpinMosaicY->value();
    // Only the slot in use is read back; the other light keeps its values until its effect is
    // selected.
    FValues.LightX[slot] = SpinLightX->value();
    FValues.LightY[slot] = SpinLightY->value();
    FValues.LightSize[slot] = SpinLightSize->value();
    FValues.ButtonBorder = SpinBorder->value();
    // Read from the spin box, because the bar cannot hold more than 100.
    FValues.ButtonDepth = SpinDepth->value();
    FLoading = false;
}

bool TFormEffect::LightVisible() const {
    const int effect = SelectedEffect();
    return effect == efLight || effect == efSpotlight;
}

// Effects without a light also get slot 0, so LoadControls has a valid index whichever row is
// current.
int TFormEffect::LightSlot() const {
    return SelectedEffect() == efSpotlight ? 1 : 0;
}

void TFormEffect::RunEffect() {
    const int effect = SelectedEffect();
    const int page = effect >= 0 ? Entries[effect].Page : pgNone;
    PageBox->setVisible(page != pgNone);
    if (page != pgNone) {
        Pages->setCurrentIndex(page);
        PageBox->setTitle(DialogText("Effects",
                                     page == pgNoise    ? "Noise"
                                     : page == pgMosaic ? "Mosaic"
                                     : page == pgLight  ? "Light"
                                                        : "Buttonize",
                                     ""));
    }
    if (LightVisible()) {
        const int slot = LightSlot();
        // FLight and FRadius are the light as the preview draws and drags it. They are taken from
        // the stored slot before Apply asks for a repaint.
        FLight = {FValues.LightX[slot], FValues.LightY[slot]};
        FRadius = FValues.LightSize[slot];
    }
    Apply();
}

// Computes the preview from scratch: the source is copied over the working image first, so effects
// and changed settings do not add up. If the effect is stopped or runs out of memory, the working
// image may be half done and goes back to sharing the source.
void TFormEffect::Apply() {
    try {
        // A long effect stops between two bands of rows on a quit signal: the preview shows the source
        // again, and the dialog, its loop ended by the signal, closes as cancelled.
        TStopOnQuitSignal stoppable;
        // Into the working pixels' own memory once they have it: no new image at every change.
        FWorking.CopyFrom(FSource);
        if (!FSource.GetEmpty())
            ApplyEffect(FWorking, SelectedEffect(), FValues, FSeed,
                        [this](int32_t position, int32_t maximum) {
                            // A range of 0 to 0 would turn a QProgressBar into a busy indicator,
                            // so the maximum is kept at 1 or more.
                            Progress->setMaximum(std::max(maximum, 1));
                            Progress->setValue(position);
                        });
    } catch (const EQuitSignal&) {
        FWorking.ShareFrom(FSource);
    } catch (const std::bad_alloc&) {
        FWorking.ShareFrom(FSource);
        throw EOutOfResources(LangOr("Effects", "NotEnoughMemory",
                                     "There is not enough memory for the effects of an image this large."));
    }
    // A result handed out earlier belongs to the previous run; once it is dropped, GetResult
    // shares the new working image.
    FResult.reset();
    UpdateOk();
    PaintBox->update();
}

// The control that changed supplies the amount and SetBoth moves its twin silently, so one user
// action runs one Apply.
void TFormEffect::NoiseChanged(bool fromBar) {
    const int amount = fromBar ? NoiseAmount->value() : SpinNoise->value();
    SetBoth(NoiseAmount, SpinNoise, amount);
    if (!FLoading) FValues.NoiseAmount = amount;
    Apply();
}

void TFormEffect::MosaicChanged(bool fromBar, bool xChanged) {
    int x = fromBar ? MosaicX->value() : SpinMosaicX->value();
    int y = fromBar ? MosaicY->value() : SpinMosaicY->value();
    // The changed axis leads, but the common size must fit the other axis as well. In an image of
    // 640 x 20, X goes up to 320 and Y only to 10, so setting X to 50 gives blocks of 10 by 10.
    if (CheckSync->isChecked()) {
        if (xChanged) {
            x = std::min(x, MosaicY->maximum());
            y = x;
        } else {
            x = std::min(y, MosaicX->maximum());
            y = x;
        }
    }
    SetBoth(MosaicX, SpinMosaicX, x);
    SetBoth(MosaicY, SpinMosaicY, y);
    if (!FLoading) {
        FValues.MosaicX = MosaicX->value();
        FValues.MosaicY = MosaicY->value();
    }
    Apply();
}

// Also the last step of a light drag: Release puts the radius into the size controls and calls
// this, while the position is already in the spin boxes from Move.
void TFormEffect::LightChanged(bool fromBar) {
    const int size = fromBar ? ScrollLightSize->value() : SpinLightSize->value();
    SetBoth(ScrollLightSize, SpinLightSize, size);
    const int slot = LightSlot();
    FLight = {SpinLightX->value(), SpinLightY->value()};
    FRadius = SpinLightSize->value();
    if (!FLoading) {
        FValues.LightX[slot] = FLight.x();
        FValues.LightY[slot] = FLight.y();
        FValues.LightSize[slot] = FRadius;
    }
    Apply();
}

void TFormEffect::ButtonChanged() {
    // LoadControls can get here through CheckPush; the stored values are then left as they are.
    if (!FLoading) {
        FValues.ButtonBorder = SpinBorder->value();
        FValues.ButtonDepth = SpinDepth->value();
        FValues.ButtonPressed = CheckPush->isChecked();
    }
    Apply();
}

// Cancelling the colour dialog changes nothing. An accepted colour is stored for the selected
// light only, and LightChanged then runs the effect with it.
void TFormEffect::ChooseLightColor() {
    const int slot = LightSlot();
    int32_t color = FValues.LightColor[slot];
    if (!ChooseColor(this, color)) return;
    FValues.LightColor[slot] = color;
    Shape->setStyleSheet(SwatchStyle(color));
    LightChanged(false);
}

bool TFormEffect::eventFilter(QObject* watched, QEvent* event) {
    // A left click on the swatch chooses the colour, as the button does.
    if (watched == Shape && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        ChooseLightColor();
        return true;
    }
    return TFormLang::eventFilter(watched, event);
}

void TFormEffect::UpdateOk() {
    const int effect = SelectedEffect();
    bool ok = effect > efOriginal;
    // Blocks of 1 by 1 pixel leave the image as it is, so there would be nothing to accept.
    if (effect == efMosaic) ok = !(SpinMosaicX->value() == 1 && SpinMosaicY->value() == 1);
    Buttons->button(QDialogButtonBox::Ok)->setEnabled(ok);
}

// ---- preview ----

QPoint TFormEffect::ClampScroll(QPoint offset) const {
    // Without a light the view stays on the image: 640 pixels in a box of 240 scroll from 0 to
    // 400. A light widens the range so that it can be brought to either edge of the box: one at
    // -50 lowers the start to -290, and one at 1000 raises the end to 1000.
    auto clampAxis = [this](int value, int size, int box, int light) {
        int lo = 0;
        int hi = std::max(0, size - box);
        if (LightVisible()) {
            lo = std::min(0, light - box);
            hi = std::max(hi, light);
        }
        return std::clamp(value, lo, hi);
    };
    return {clampAxis(offset.x(), FWorking.Width, PaintBox->width(), FLight.x()),
            clampAxis(offset.y(), FWorking.Height, PaintBox->height(), FLight.y())};
}

void TFormEffect::SetScroll(QPoint offset) {
    const QPoint clamped = ClampScroll(offset);
    if (clamped == FScroll) return;
    FScroll = clamped;
    PaintBox->update();
}

// Works in box coordinates, which are image coordinates minus FScroll. The checker is painted
// first, the visible part of the working image over it, and the light's circle and handles on top.
void TFormEffect::Paint(QPainter& painter) {
    const int w = PaintBox->width(), h = PaintBox->height();
    if (FSource.GetEmpty()) {
        painter.fillRect(0, 0, w, h, Qt::black);
        return;
    }
    // A checker of 8-pixel squares where the image does not reach.
    QImage tile(16, 16, QImage::Format_RGB32);
    tile.fill(QColor(255, 255, 255));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            tile.setPixel(x, y, qRgb(0xE0, 0xE0, 0xE0));
            tile.setPixel(x + 8, y + 8, qRgb(0xE0, 0xE0, 0xE0));
        }
    painter.fillRect(0, 0, w, h, QBrush(tile));
    // Only the part of the image the box shows is copied out.
    const TRect visible{std::max(FScroll.x(), 0), std::max(FScroll.y(), 0),
                        std::min(FScroll.x() + w, FWorking.Width),
                        std::min(FScroll.y() + h, FWorking.Height)};
    // Nothing is left to copy when the view has been scrolled clear of the image towards a distant
    // light.
    if (visible.Right > visible.Left && visible.Bottom > visible.Top) {
        TDIBSurface part;
        part.SetSwappable(false);
        part.CopyRectFrom(FWorking, visible, false);
        QImage picture = DIBPicture(part);
        if (!FShownAlpha.GetEmpty()) {
            // The checker shows through the transparent pixels.
            picture = picture.convertToFormat(QImage::Format_ARGB32);
            for (int32_t y = 0; y < picture.height(); ++y) {
                // One alpha byte per pixel, read from the same row and column that the picture was
                // cut from.
                const uint8_t* alpha = FShownAlpha.GetScanLineReadOnly(visible.Top + y) + visible.Left;
                auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
                for (int32_t x = 0; x < picture.width(); ++x)
                    row[x] = qRgba(qRed(row[x]), qGreen(row[x]), qBlue(row[x]), alpha[x]);
            }
        }
        // A negative scroll shifts the image inwards: at -50, a box of 240 on an image 640 wide
        // shows columns 0 to 189, drawn from x = 50.
        painter.drawImage(visible.Left - FScroll.x(), visible.Top - FScroll.y(), picture);
    }
    if (!LightVisible()) return;
    const int cx = FLight.x() - FScroll.x(), cy = FLight.y() - FScroll.y(), r = FRadius;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::black, 1));
    // Four black circles, each shifted by one pixel, edge the white one drawn over them, so the
    // outline shows on both light and dark images.
    for (QPoint d : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)})
        painter.drawEllipse(QPoint(cx + d.x(), cy + d.y()), r, r);
    painter.setPen(QPen(Qt::white, 1));
    painter.drawEllipse(QPoint(cx, cy), r, r);
    // Top, right, bottom and left, in the order HitTest uses. With the centre at 100, 100 and a
    // radius of 30, the top handle is centred on 100, 70.
    for (QPoint d : {QPoint(0, -1), QPoint(1, 0), QPoint(0, 1), QPoint(-1, 0)}) {
        const QRect handle(cx + d.x() * r - 4, cy + d.y() * r - 4, 8, 8);
        painter.setPen(QPen(Qt::black, 1));
        for (QPoint o : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)})
            painter.drawRect(handle.translated(o));
        painter.setPen(QPen(Qt::white, 1));
        painter.drawRect(handle);
    }
}

// Tells what a press at this box position would grab. The handles are tested before the disc
// because they overlap its rim; without a light, the answer is to pan.
int32_t TFormEffect::HitTest(QPoint point) const {
    if (!LightVisible()) return dmPan;
    const QPoint p = point + FScroll;
    // In 64 bits: the light may sit far outside the image.
    const int64_t lx = FLight.x(), ly = FLight.y(), r = FRadius;
    const int64_t handles[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
    for (int i = 0; i < 4; ++i) {
        // Nine pixels, because drawRect paints one more than the given width of 8: a handle
        // centred on 70 is hit from 66 to 74.
        const int64_t hx = lx + handles[i][0] * r - 4, hy = ly + handles[i][1] * r - 4;
        if (p.x() >= hx && p.x() < hx + 9 && p.y() >= hy && p.y() < hy + 9) return dmTop + i;
    }
    const int64_t dx = p.x() - lx, dy = p.y() - ly;
    return dx * dx + dy * dy <= r * r ? dmLight : dmPan;
}

bool TFormEffect::ScrollTimerActive() const {
    return FScrollTimer->isActive();
}

// Only the left button can grab the light; the others pan. The anchor is an image coordinate, so
// it stays meaningful when the view scrolls during the drag. The scroll timer runs only for the
// light and its handles.
void TFormEffect::Press(QPoint point, Qt::MouseButton button) {
    FDragMode = button == Qt::LeftButton ? HitTest(point) : dmPan;
    FDragging = true;
    FAnchor = point + FScroll;
    FScrollTimer->stop();
    if (FDragMode != dmPan) FScrollTimer->start();
}

void TFormEffect::Move(QPoint point) {
    if (!FDragging) {
        // Indexed by HitTest's answer, so the order must follow the drag modes: pan, light, then
        // the top, right, bottom and left handles.
        static const Qt::CursorShape Shapes[] = {Qt::ArrowCursor,   Qt::PointingHandCursor,
                                                 Qt::SizeVerCursor, Qt::SizeHorCursor,
                                                 Qt::SizeVerCursor, Qt::SizeHorCursor};
        PaintBox->setCursor(Shapes[HitTest(point)]);
        return;
    }
    const QPoint p = point + FScroll;
    if (FDragMode == dmLight) {
        // The light moves by the distance since the last move, within the range of the spin boxes.
        // These follow under FSyncing, so the numbers run along while no effect is computed.
        const QPoint centre = p - FAnchor + FLight;
        FLight = {std::clamp(centre.x(), SpinLightX->minimum(), SpinLightX->maximum()),
                  std::clamp(centre.y(), SpinLightY->minimum(), SpinLightY->maximum())};
        FSyncing = true;
        SpinLightX->setValue(FLight.x());
        SpinLightY->setValue(FLight.y());
        FSyncing = false;
        FAnchor = p;
        PaintBox->update();
    } else if (FDragMode >= dmTop) {
        // Moving outwards counts as positive for each handle: the top one dragged from y = 50 to y
        // = 40 adds 10 to the radius.
        const int delta = FDragMode == dmTop      ? FAnchor.y() - p.y()
                          : FDragMode == dmRight  ? p.x() - FAnchor.x()
                          : FDragMode == dmBottom ? p.y() - FAnchor.y()
                                                  : FAnchor.x() - p.x();
        FRadius = std::clamp(FRadius + delta, SpinLightSize->minimum(), SpinLightSize->maximum());
        FAnchor = p;
        PaintBox->update();
    } else {
        // Keeps the anchored image point under the cursor: pressed at 100 with a scroll of 20, the
        // anchor is 120, and a cursor at 90 asks for a scroll of 30. After a change the anchor is
        // taken anew, because the clamp may have moved the view by less than asked.
        const QPoint before = FScroll;
        SetScroll(FAnchor - point);
        if (FScroll != before) FAnchor = point + FScroll;
    }
}

void TFormEffect::Release() {
    if (!FDragging) return;
    FDragging = false;
    FScrollTimer->stop();
    // A pan changed only the view, so there is nothing to compute.
    if (FDragMode == dmPan) return;
    // The effect is computed once, when the drag ends.
    FSyncing = true;
    SetBoth(ScrollLightSize, SpinLightSize, FRadius);
    FSyncing = false;
    LightChanged(false);
}

// A cursor held still outside the box sends no mouse moves, so the timer carries the drag on, by 8
// pixels every 50 ms or about 160 a second. The scroll comes first: Move then finds another image
// point under the same cursor and takes the light or the radius along.
void TFormEffect::ScrollTick() {
    if (!FDragging) {
        FScrollTimer->stop();
        return;
    }
    const QPoint cursor = PaintBox->mapFromGlobal(QCursor::pos());
    const QRect box = PaintBox->rect();
    const int dx = cursor.x() < box.left() ? -1 : (cursor.x() > box.right() ? 1 : 0);
    const int dy = cursor.y() < box.top() ? -1 : (cursor.y() > box.bottom() ? 1 : 0);
    if (dx == 0 && dy == 0) return;
    SetScroll(FScroll + QPoint(dx * ScrollStep, dy * ScrollStep));
    Move(cursor);
}

// The settings are remembered even when the dialog is cancelled, but the selected effect only on
// OK. The old effect is therefore read before FValues overwrites the remembered set.
void TFormEffect::done(int result) {
    FDragging = false;
    FScrollTimer->stop();
    TEffectValues& remembered = Remembered();
    const int32_t effect = result == QDialog::Accepted ? SelectedEffect() : remembered.Effect;
    remembered = FValues;
    remembered.Effect = effect;
    TFormLang::done(result);
}

} // namespace vell
