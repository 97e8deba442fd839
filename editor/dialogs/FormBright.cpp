/*
 * Runs the colour adjustment dialog: seven scroll bars feed lookup tables, and those tables
 * recolour the surface the caller hands over. Moving a bar rebuilds its own tables at once, while
 * the costlier preview is marked pending and run later by a 100 ms timer through OnChange. The
 * TSlider order ties the parts together: ranges, file keys, template fields and the vectors filled
 * by AddSlider are all indexed by it. Presets sit in memory in the same order as the combo box
 * rows and are written once, when the dialog closes or is destroyed.
 */
#include "editor/dialogs/FormBright.h"

#include <algorithm>
#include <chrono>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"
#include "services/HashIni.h"
#include "widgets/VellApplication.h"

namespace vell {

namespace {

// Whether the preview box was checked, for the rest of the run.
bool PreviewChecked = true;

// The numbers double as indices into Ranges, Keys, FBars, FLabels and FBuilt, so a new slider
// needs the same position in all of them and in the AddSlider calls.
enum TSlider { slBright, slContrast, slGamma, slRed, slGreen, slBlue, slSatu, slCount };

// Low and High repeat the limits passed to AddSlider in the constructor. The two must agree, or a
// loaded preset could be clamped differently from the bar that shows it.
struct TSliderRange {
    int Low, High, Neutral;
};
constexpr TSliderRange Ranges[slCount] = {{-255, 255, 0}, {-128, 128, 0}, {1, 50000, 10000}, {-256, 256, 0},
                                          {-256, 256, 0}, {-256, 256, 0}, {0, 512, 256}};

// Maps a slider number to its member so that loops can treat the seven values alike. The pointer
// leads into t and is good only as long as t lives; slider must be below slCount.
int32_t* Field(TBrightTemplate& t, int slider) {
    int32_t* fields[slCount] = {&t.Brightness, &t.Contrast, &t.Gamma,     &t.Red,
                                &t.Green,      &t.Blue,     &t.Saturation};
    return fields[slider];
}

const char* const Keys[slCount] = {"Brightness", "Contrast", "Gamma", "Red", "Green", "Blue", "Saturation"};

// A preset name as a section header can hold it: no control characters, no surrounding spaces.
std::string CleanName(std::string_view name) {
    std::string out;
    // The cast to unsigned keeps UTF-8 bytes from 0x80 up, which a signed char would make negative
    // and drop. A tab inside "My\tSet" goes, giving "MySet".
    for (char ch : name)
        if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F) out += ch;
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// Both sides are decoded to QString first, so that case is also ignored for letters outside ASCII,
// which a byte comparison would miss.
bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    return QString::fromUtf8(a.data(), qsizetype(a.size()))
               .compare(QString::fromUtf8(b.data(), qsizetype(b.size())), Qt::CaseInsensitive) == 0;
}

} // namespace

// Works on its own copy and leaves Name alone. A gamma of 0 becomes 1, for instance, and a
// saturation of 600 becomes 512.
TBrightTemplate ClampBrightTemplate(TBrightTemplate values) {
    for (int i = 0; i < slCount; ++i)
        *Field(values, i) = std::clamp(*Field(values, i), Ranges[i].Low, Ranges[i].High);
    return values;
}

std::vector<TBrightTemplate> LoadBrightTemplates(const std::string& path) {
    std::vector<TBrightTemplate> presets;
    if (path.empty() || !FileExists(path)) return presets;
    const THashIniFile ini(path, THashIniOptions{.ExactSectionNames = true});
    for (int i = 0; i < ini.Count(); ++i) {
        const THashIniSec& section = ini.GetSection(i);
        TBrightTemplate preset;
        preset.Name = CleanName(section.GetName());
        // A header with nothing left after cleaning is skipped, since such a preset could be
        // neither shown nor picked by name.
        if (preset.Name.empty()) continue;
        // A missing key takes the slider's neutral value, so a section holding just Brightness
        // still leaves gamma at 10000 and saturation at 256.
        for (int k = 0; k < slCount; ++k)
            *Field(preset, k) = section.ReadInteger(Keys[k], Ranges[k].Neutral);
        presets.push_back(ClampBrightTemplate(preset));
    }
    return presets;
}

void SaveBrightTemplates(const std::string& path, const std::vector<TBrightTemplate>& presets) {
    // Starts from an empty ini instead of the old file, so sections of deleted presets don't
    // survive the save.
    THashIniFile ini({}, THashIniOptions{.ExactSectionNames = true});
    for (TBrightTemplate preset : presets)
        for (int k = 0; k < slCount; ++k)
            ini.WriteInteger(preset.Name, Keys[k], *Field(preset, k));
    TSafeFileStream file(path);
    ini.SaveToStream(file);
    // Reached only when SaveToStream has not thrown, so a failed write is never committed.
    file.Commit();
}

TFormBright::TFormBright(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormBright");
    setWindowTitle(DialogPlain("ActionName", "ImageAdjustColor", "Adjust Colors"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    // AddSlider appends to FBars, so these seven calls must stay in TSlider order; the handlers
    // find a bar's meaning by its position there.
    ScrollBright = AddSlider(grid, 0, "ScrollBright", DialogColon("AdjustColor", "Brightness", "Brightness"),
                             -255, 255, 20);
    ScrollContrast = AddSlider(grid, 1, "ScrollContrast", DialogColon("AdjustColor", "Contrast", "Contrast"),
                               -128, 128, 20);
    ScrollGamma = AddSlider(grid, 2, "ScrollGamma",
                            DialogColon("AdjustColor", "GammaCorrection", "Gamma correction"), 1, 50000, 100);
    ScrollR = AddSlider(grid, 3, "ScrollR", DialogColon("AdjustColor", "Red", "Red"), -256, 256, 20);
    ScrollG = AddSlider(grid, 4, "ScrollG", DialogColon("AdjustColor", "Green", "Green"), -256, 256, 20);
    ScrollB = AddSlider(grid, 5, "ScrollB", DialogColon("AdjustColor", "Blue", "Blue"), -256, 256, 20);
    ScrollSatu =
        AddSlider(grid, 6, "ScrollSatu", DialogColon("AdjustColor", "Saturation", "Saturation"), 0, 512, 20);
    grid->setColumnMinimumWidth(1, 260);
    layout->addLayout(grid);

    auto* checks = new QHBoxLayout;
    CheckTrans = MakeCheck(this, "CheckTrans",
                           DialogAccel("Common", "PreserveTransparency", 'V', "Preserve Transparency"));
    CheckTrans->setChecked(true);
    CheckPreview = MakeCheck(this, "CheckPreview", DialogAccel("Common", "Preview", 'I', "Preview"));
    CheckPreview->setChecked(PreviewChecked);
    auto* reset = new QPushButton(DialogAccel("Common", "Reset", 'E', "Reset"), this);
    reset->setObjectName("btnReset");
    reset->setAutoDefault(false);
    checks->addWidget(CheckTrans);
    checks->addWidget(CheckPreview);
    checks->addStretch();
    checks->addWidget(reset);
    layout->addLayout(checks);

    auto* group = new QGroupBox(DialogAccel("Common", "Preset", 'P', "Preset"), this);
    auto* row = new QHBoxLayout(group);
    ComboTemplate = new QComboBox(group);
    ComboTemplate->setObjectName("ComboTemplate");
    ComboTemplate->setEditable(true);
    // Enter in the edit field must not add a row by itself: the rows have to match FPresets one to
    // one, as SelectPreset and DeletePreset use the same index for both.
    ComboTemplate->setInsertPolicy(QComboBox::NoInsert);
    ComboTemplate->setMinimumWidth(160);
    auto* save = new QPushButton(DialogAccel("Common", "Save", 'S', "Save"), group);
    save->setObjectName("btnSave");
    save->setAutoDefault(false);
    auto* del = new QPushButton(DialogAccel("Common", "Delete", 'D', "Delete"), group);
    del->setObjectName("btnDel");
    del->setAutoDefault(false);
    row->addWidget(ComboTemplate, 1);
    row->addWidget(save);
    row->addWidget(del);
    layout->addWidget(group);
    layout->addWidget(MakeOkCancel(this));
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(CheckTrans, &QCheckBox::toggled, this, [this] { RequestPreview(); });
    connect(reset, &QPushButton::clicked, this, [this] { ResetAdjustments(); });
    connect(save, &QPushButton::clicked, this, [this] { SavePreset(); });
    connect(del, &QPushButton::clicked, this, [this] { DeletePreset(); });
    // The activated signal comes from a user's choice alone, so setCurrentIndex in SavePreset or
    // SetPresetFile does not move the sliders.
    connect(ComboTemplate, &QComboBox::activated, this, [this](int index) { SelectPreset(index); });

    TimerPreview = new QTimer(this);
    TimerPreview->setInterval(100);
    connect(TimerPreview, &QTimer::timeout, this, [this] { PreviewTick(); });
    // Needed even though most bars already stand at neutral: SetValues builds the tables
    // unconditionally, and until then they hold nothing usable.
    ResetAdjustments();
    // Reset asks for a preview of the neutral adjustment; the pixels already show it.
    FPending = false;
    TimerPreview->start();
}

// Covers a dialog destroyed without passing through done; after done, FWritten makes this call do
// nothing.
TFormBright::~TFormBright() {
    WritePresets();
}

QScrollBar* TFormBright::AddSlider(QGridLayout* grid, int row, const char* name, const QString& text, int low,
                                   int high, int large) {
    auto* label = new QLabel(text, this);
    auto* bar = new QScrollBar(Qt::Horizontal, this);
    bar->setObjectName(name);
    bar->setRange(low, high);
    bar->setPageStep(large);
    auto* value = new QLabel(this);
    value->setMinimumWidth(50);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setBuddy(bar);
    grid->addWidget(label, row, 0);
    grid->addWidget(bar, row, 1);
    grid->addWidget(value, row, 2);
    FBars.push_back(bar);
    FLabels.push_back(value);
    // Records the position after setRange, which for gamma is already 1 and not 0. The signal is
    // connected after the three vectors are filled, so the handler can find the bar in them.
    FBuilt.push_back(bar->value());
    connect(bar, &QScrollBar::valueChanged, this, [this, bar] {
        UpdateLabel(bar);
        SliderMoved(bar);
    });
    return bar;
}

void TFormBright::UpdateLabel(QScrollBar* bar) {
    const size_t i = size_t(std::find(FBars.begin(), FBars.end(), bar) - FBars.begin());
    // Gamma is held in ten-thousandths, so position 22000 reads "2.2000"; the other bars show
    // their plain number.
    FLabels[i]->setText(i == slGamma ? QString::number(bar->value() * 0.0001, 'f', 4)
                                     : QString::number(bar->value()));
}

// Refreshes just the tables that depend on this bar. Brightness, contrast and gamma write the same
// curve for all three channels, a colour shift touches one channel, and saturation has a table of
// its own.
void TFormBright::RebuildTables(QScrollBar* bar) {
    const int i = int(std::find(FBars.begin(), FBars.end(), bar) - FBars.begin());
    // The tables come from the slider's position, which its range has already clamped.
    const int32_t position = bar->value();
    FBuilt[size_t(i)] = position;
    switch (i) {
    case slBright:
        for (auto& channel : FTables)
            MakeBrightnessTable(position, channel[0]);
        break;
    case slContrast:
        for (auto& channel : FTables)
            MakeContrastTable(position, channel[1]);
        break;
    case slGamma:
        // Gamma fills slot 3 although it is slider 2, because the shifts occupy slot 2. The range
        // starts at 1, so the exponent passed here is at least 0.0001 and never zero.
        for (auto& channel : FTables)
            MakeGammaTable(channel[3], position / 10000.0L);
        break;
    case slRed:
    case slGreen:
    case slBlue:
        // Subtracting slRed turns the slider into a channel: slBlue is 5 and slRed is 3, which
        // gives channel 2.
        MakeShiftTable(position, FTables[i - slRed][2]);
        break;
    default:
        MakeSaturationTable(position, FSaturation);
        break;
    }
}

void TFormBright::SliderMoved(QScrollBar* bar) {
    const size_t i = size_t(std::find(FBars.begin(), FBars.end(), bar) - FBars.begin());
    // A position the tables were already built for costs neither a rebuild nor a preview.
    if (bar->value() == FBuilt[i]) return;
    RebuildTables(bar);
    RequestPreview();
}

void TFormBright::RequestPreview() {
    FPending = true;
    FCountdown = FDuration;
}

void TFormBright::PreviewTick() {
    // With the box unchecked the request stays pending, so checking it later shows the current
    // adjustment without another slider move.
    if (!FPending || !CheckPreview->isChecked()) return;
    // The step equals the timer interval. FDuration lies between 0 and 100, so a request is served
    // by the first tick after it: 40 - 100 is already below zero.
    FCountdown -= 100;
    if (FCountdown > 0) return;
    FDuration = 100;
    if (OnChange) {
        const auto start = std::chrono::steady_clock::now();
        OnChange(*this);
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // Compared as 64-bit before narrowing, so a very long callback can't overflow the int.
        FDuration = int(std::min<int64_t>(elapsed.count(), 100));
    }
    FPending = false;
}

void TFormBright::SetValues(const TBrightTemplate& values) {
    for (int i = 0; i < slCount; ++i) {
        QScrollBar* bar = FBars[size_t(i)];
        {
            // Blocks SliderMoved while the bar moves; labels and tables are then refreshed here by
            // hand, and one preview request covers all seven bars.
            const QSignalBlocker block(bar);
            // The const_cast is harmless to the caller's object because the field is only read.
            // setValue limits it to the bar's range.
            bar->setValue(*Field(const_cast<TBrightTemplate&>(values), i));
        }
        UpdateLabel(bar);
        RebuildTables(bar);
    }
    RequestPreview();
}

TBrightTemplate TFormBright::GetValues() const {
    // Name stays empty; SavePreset fills it in.
    TBrightTemplate values;
    for (int i = 0; i < slCount; ++i)
        *Field(values, i) = FBars[size_t(i)]->value();
    return values;
}

void TFormBright::ResetAdjustments() {
    SetValues(TBrightTemplate{});
}

bool TFormBright::GetPreserveTransparency() const {
    return CheckTrans->isChecked();
}

void TFormBright::SetPreserveTransparencyVisible(bool visible) {
    CheckTrans->setVisible(visible);
}

// Relies on tables kept current by RebuildTables, and composes the tone tables per channel so that
// each pixel needs one lookup per channel. The transparency box is not consulted here; the opener
// reads it through GetPreserveTransparency.
void TFormBright::ApplyToSurface(TDIBSurface& surface, bool indexed) {
    const TBrightTemplate v = GetValues();
    const bool tonesNeutral =
        v.Brightness == 0 && v.Contrast == 0 && v.Red == 0 && v.Green == 0 && v.Blue == 0 && v.Gamma == 10000;
    const bool satNeutral = v.Saturation == 256;
    // A fully neutral adjustment leaves the surface untouched, which also spares an indexed one
    // the colour matching below.
    if (tonesNeutral && satNeutral) return;
    TToneTable composed[3];
    for (int c = 0; c < 3; ++c)
        ComposeTables(FTables[c], 3, composed[c]);
    auto apply = [&](TDIBSurface& target) {
        if (satNeutral)
            target.ApplyTones(composed[0], composed[1], composed[2]);
        else if (tonesNeutral)
            target.ApplySaturation(FSaturation);
        else
            target.ApplySaturationTones(FSaturation, composed[0], composed[1], composed[2]);
    };
    if (!indexed || surface.GetBitCount() > 8) {
        apply(surface);
        return;
    }
    // The colour table of a copy changes, and the pixels move to the nearest colours of the surface's own.
    TDIBSurface copy;
    copy.SetSwappable(false);
    copy.Assign(&surface);
    apply(copy);
    surface.DrawConverted(0, 0, copy, -1);
}

void TFormBright::SetPresetFile(const std::string& path) {
    FPresetFile = path;
    FPresets = LoadBrightTemplates(path);
    ComboTemplate->clear();
    for (const TBrightTemplate& preset : FPresets)
        ComboTemplate->addItem(QString::fromStdString(preset.Name));
    // Qt selects the first row added to an empty combo box, so the selection and text are cleared
    // to avoid showing a preset that isn't applied.
    ComboTemplate->setCurrentIndex(-1);
    ComboTemplate->setEditText({});
}

void TFormBright::SelectPreset(int index) {
    if (index < 0 || index >= int(FPresets.size())) return;
    SetValues(FPresets[size_t(index)]);
}

void TFormBright::SavePreset() {
    const std::string name = CleanName(ComboTemplate->currentText().toStdString());
    if (name.empty()) {
        QApplication::beep();
        return;
    }
    TBrightTemplate values = GetValues();
    auto found = std::find_if(FPresets.begin(), FPresets.end(),
                              [&](const TBrightTemplate& p) { return SameTextIgnoringCase(p.Name, name); });
    if (found != FPresets.end()) {
        // The stored spelling wins: saving as "warm" over "Warm" keeps "Warm", and the combo row
        // needs no change. The name must be copied before the assignment, as GetValues left it
        // empty.
        values.Name = found->Name;
        *found = values;
        return;
    }
    values.Name = name;
    FPresets.push_back(values);
    ComboTemplate->addItem(QString::fromStdString(name));
    ComboTemplate->setCurrentIndex(ComboTemplate->count() - 1);
}

void TFormBright::DeletePreset() {
    const std::string name = ComboTemplate->currentText().toStdString();
    auto found = std::find_if(FPresets.begin(), FPresets.end(),
                              [&](const TBrightTemplate& p) { return SameTextIgnoringCase(p.Name, CleanName(name)); });
    if (found == FPresets.end()) return;
    // Taken before the erase, which invalidates the iterator; the combo row has the same index.
    const int index = int(found - FPresets.begin());
    FPresets.erase(found);
    ComboTemplate->removeItem(index);
    ComboTemplate->setCurrentIndex(-1);
    ComboTemplate->setEditText({});
}

void TFormBright::WritePresets() {
    if (FWritten || FPresetFile.empty()) return;
    // Set before the attempt, so a failed save is reported once and not tried again from the
    // destructor.
    FWritten = true;
    try {
        SaveBrightTemplates(FPresetFile, FPresets);
    } catch (...) {
        ShowCurrentException();
    }
}

// Both OK and Cancel end here, so presets saved or deleted in the dialog are kept even when the
// adjustment is cancelled. The timer is stopped first so that no preview runs on a closing dialog.
void TFormBright::done(int result) {
    FPending = false;
    TimerPreview->stop();
    PreviewChecked = CheckPreview->isChecked();
    TFormLang::done(result);
    WritePresets();
}

} // namespace vell
