/*
 * Edits the name, transparent colour, delay and disposal of the shown frame, the selected frames
 * or all frames, and also runs on plain values when no frame is shown. SetParams loads the values
 * and picks the scope, which decides what lists, tick boxes and "no change" states the controls
 * offer. OK, the Apply button and stepping to another frame all go through Apply: PendingEdit
 * compares the controls with the affected frames, and a non-empty difference goes to the OnApply
 * callback, so the window writes no frame itself. ApplyFramePropEdit turns such an edit into one
 * undo step. FShown is the frame in the controls and may change only after its edits are applied;
 * FGuard keeps tab changes made by code from coming back as scope changes.
 */
#include "editor/dialogs/FormFrameProp.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/UndoStepsFrames.h"
#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/PickFromImage.h"
#include "editor/dialogs/TransColorEdit.h"
#include "platform/MathUtil.h"
#include "raster/DIBSurface.h"
#include "services/SysUtils.h"

namespace vell {

namespace {

// The first three items of the delay list are units, with indices 0 to 2. The two after them are
// modes, present only while several frames are edited, so an index below UnitCount means the
// number box is in use.
constexpr int32_t UnitCount = 3;
constexpr int32_t ModeMultiply = 3;
constexpr int32_t ModeAdd = 4;
// Index of the fifth disposal item, one past the four real values 0 to 3. RebuildLists adds it
// only for several frames.
constexpr int32_t NoChangeDisposal = 4;
constexpr int32_t MaxDelay = 2147483647;

// Limit of the number box in whichever unit is shown, so the longest delay it can express depends
// on the unit: 30000 is 30 s in 1/1000 s, 300 s in 1/100 s and 500 s in 1/60 s.
constexpr int32_t MaxShownDelay = 30000;

// The number a delay of ms shows in unit.
int32_t DelayToUnit(int32_t ms, int32_t unit) {
    int64_t n = ms;
    // Rounds to the nearest sixtieth: 100 ms gives 6, and 10 ms gives 0.6 and so 1. The 1/100
    // branch cuts off instead, so 19 ms gives 1.
    if (unit == 0)
        n = Round64(ms * 60.0 / 1000.0);
    else if (unit == 1)
        n = ms / 10;
    return int32_t(std::clamp<int64_t>(n, 0, MaxShownDelay));
}

// The way back from DelayToUnit, exact only for delays the unit can express. In 1/60 s, 6 gives
// 100 ms, but 10 ms shows as 1 and comes back as 17. With n up to MaxShownDelay the results stay
// far inside int32_t.
int32_t UnitToDelay(int32_t n, int32_t unit) {
    if (unit == 0) return Round(n * 1000.0 / 60.0);
    if (unit == 1) return n * 10;
    return n;
}

QString NoChangeText() {
    return DialogText("Common", "NoChange", "(No change)");
}

} // namespace

void ApplyFramePropEdit(TFrameList& doc, const TFramePropEdit& edit) {
    // An edit without changes or frames must not leave an empty step in the undo history.
    if (edit.ChangeMask == 0 || edit.Frames.empty()) return;
    auto step = std::make_unique<TFramePropUndo>(&doc, edit.ChangeMask, edit.DelayMode);
    step->NewName = edit.Name;
    step->NewTransColor = edit.TransColor;
    step->DelayValue = edit.DelayValue;
    step->NewDisposal = edit.Disposal;
    for (int32_t index : edit.Frames)
        step->AddFrame(doc.GetFrameRaw(index));
    // The reference is taken before the move, because step is null afterwards. It stays usable as
    // long as the document keeps the step that AddUndo receives.
    TFramePropUndo& ref = *step;
    doc.AddUndo(std::move(step));
    // The first application runs through Redo as well, so doing and redoing share one code path.
    ref.Redo();
}

TFormFrameProp::TFormFrameProp(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormFrameProp");
    setWindowTitle(DialogPlain("Common", "Properties", "Properties"));
    auto* layout = new QVBoxLayout(this);
    TabControl = new QTabBar(this);
    TabControl->setObjectName("TabControl");
    layout->addWidget(TabControl);

    auto* grid = new QGridLayout;
    int row = 0;
    auto* labelName = new QLabel(DialogLabel("Common", "Name", 'N', "Name"), this);
    CheckName = new QCheckBox(this);
    CheckName->setObjectName("CheckName");
    ComboName = new QComboBox(this);
    ComboName->setObjectName("ComboName");
    ComboName->setEditable(true);
    // Without this, Enter in an editable combo box would add the typed name to the list of
    // patterns.
    ComboName->setInsertPolicy(QComboBox::NoInsert);
    ComboName->setMinimumWidth(200);
    for (const char* pattern : {"%framenumber%", "%framenumber_zero%", "%frameindex%", "%frameindex_zero%"})
        ComboName->addItem(QString::fromLatin1(pattern));
    labelName->setBuddy(ComboName);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(CheckName);
    nameRow->addWidget(ComboName, 1);
    grid->addWidget(labelName, row, 0);
    grid->addLayout(nameRow, row++, 1);

    FTrans = new TTransColorEdit(this);
    grid->addWidget(new QLabel(DialogColon("Common", "Transparency", "Transparency"), this), row, 0);
    grid->addLayout(FTrans->Row(), row++, 1);

    auto* labelDelay = new QLabel(DialogLabel("Common", "Delay", 'D', "Delay"), this);
    CheckDelay = new QCheckBox(this);
    CheckDelay->setObjectName("CheckDelay");
    ComboDelay = new QComboBox(this);
    ComboDelay->setObjectName("ComboDelay");
    EditDelay = new QSpinBox(this);
    EditDelay->setObjectName("EditDelay");
    EditDelay->setRange(0, MaxShownDelay);
    SpinMul = new QDoubleSpinBox(this);
    SpinMul->setObjectName("SpinMul");
    SpinMul->setDecimals(3);
    SpinMul->setSingleStep(0.001);
    SpinMul->setRange(0, 1000);
    SpinMul->setValue(1);
    SpinDelay = new QSpinBox(this);
    SpinDelay->setObjectName("SpinDelay");
    // Negative too, since an addend may shorten the delays.
    SpinDelay->setRange(-MaxDelay, MaxDelay);
    LabelMS = new QLabel(this);
    LabelMS->setObjectName("LabelMS");
    labelDelay->setBuddy(ComboDelay);
    auto* delayRow = new QHBoxLayout;
    delayRow->addWidget(CheckDelay);
    delayRow->addWidget(ComboDelay);
    delayRow->addWidget(EditDelay);
    delayRow->addWidget(SpinMul);
    delayRow->addWidget(SpinDelay);
    delayRow->addWidget(LabelMS, 1);
    grid->addWidget(labelDelay, row, 0);
    grid->addLayout(delayRow, row++, 1);

    auto* labelDis = new QLabel(DialogLabel("Common", "Disposal", 'P', "Disposal"), this);
    ComboDis = new QComboBox(this);
    ComboDis->setObjectName("ComboDis");
    labelDis->setBuddy(ComboDis);
    grid->addWidget(labelDis, row, 0);
    grid->addWidget(ComboDis, row++, 1);
    layout->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    auto tool = [this, buttons](const char* name, const QString& text, const QString& hint) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then
        // press one of these instead of OK.
        b->setAutoDefault(false);
        b->setToolTip(hint);
        buttons->addWidget(b);
        return b;
    };
    btnPrev = tool("btnPrev", QStringLiteral("<"), DialogPlain("Common", "Back", "Back"));
    btnNext = tool("btnNext", QStringLiteral(">"), DialogPlain("Common", "Next", "Next"));
    btnApply = tool("btnApply", DialogAccel("Common", "Apply", 'A', "Apply"), QString());
    buttons->addStretch(1);
    buttons->addWidget(MakeOkCancel(this));
    layout->addLayout(buttons);

    connect(TabControl, &QTabBar::currentChanged, this, [this](int tab) {
        // Adding, removing and selecting tabs from code emits this signal as well. Without the
        // guard, RebuildTabs would switch the scope while its tab list is half built.
        if (FGuard || tab < 0 || tab >= int(FTabScopes.size())) return;
        SetScope(FTabScopes[size_t(tab)]);
    });
    connect(CheckName, &QCheckBox::toggled, this, [this] { UpdateNameControl(); });
    connect(CheckDelay, &QCheckBox::toggled, this, [this] { UpdateDelayControls(); });
    connect(ComboDelay, &QComboBox::currentIndexChanged, this, [this] {
        if (!FGuard) UnitChanged();
    });
    connect(EditDelay, &QSpinBox::valueChanged, this, [this] { UpdateDelayControls(); });
    connect(btnPrev, &QAbstractButton::clicked, this, [this] { Step(-1); });
    connect(btnNext, &QAbstractButton::clicked, this, [this] { Step(1); });
    connect(btnApply, &QAbstractButton::clicked, this, [this] { Apply(); });

    RebuildLists();
    // No tabs exist yet, so SetScope leaves the tab bar alone. RebuildTabs then adds the tab of
    // scope 0 and selects it.
    SetScope(0);
    RebuildTabs();
    UpdateButtons();
}

TFormFrameProp::~TFormFrameProp() = default;

// Null when there is no document, frame, layer list or composite. The surface belongs to the
// frame's composite and is only borrowed here.
TDIBSurface* TFormFrameProp::CompositeOf(int32_t index) const {
    TFrame* frame = Doc() ? Doc()->GetFrameRaw(index) : nullptr;
    if (!frame || !frame->Layers || !frame->Layers->Composite) return nullptr;
    return frame->Layers->Composite->GetSurface();
}

void TFormFrameProp::SetParams(const TFramePropParams& params) {
    FParams = params;
    // Forgets the former frame first. Otherwise ShowFrame below would take the values just loaded
    // for edits of that frame and apply them.
    FShown = -1;
    FTrans->SetBitCount(params.BitCount);
    FTrans->SetPalette(params.Palette);
    FTrans->SetFallbackSource(CompositeOf(0));
    FTrans->SetPickSource(nullptr);
    FTrans->Picker()->SetZoom(params.PickZoom);
    {
        // The unit is set silently, since UnitChanged would convert the old FDelay. It also has to
        // come before SetDelay, which turns milliseconds into the unit shown.
        const QSignalBlocker block(ComboDelay);
        FUnit = std::clamp(params.DelayUnit, 0, UnitCount - 1);
        ComboDelay->setCurrentIndex(FUnit);
    }
    // These values stand when params.Frame names no existing frame. Otherwise ShowFrame replaces
    // them with the frame's own.
    SetFrameName(params.Name);
    SetDelay(params.Delay);
    SetTransparentColor(params.TransColor);
    SetDisposal(params.Disposal);
    SetScope(0);
    const int32_t count = Doc() ? Doc()->Count() : 0;
    if (params.Frame >= 0 && params.Frame < count) {
        ShowFrame(params.Frame);
        const auto& sel = FParams.SelectedFrames;
        // Opening on a frame that is part of a selection of two or more starts with the whole
        // selection. This follows ShowFrame, which has added the tab SetScope selects.
        if (sel.size() > 1 && std::find(sel.begin(), sel.end(), params.Frame) != sel.end()) SetScope(1);
    }
    RebuildTabs();
    UpdateButtons();
}

TFramePropParams TFormFrameProp::GetParams() const {
    TFramePropParams params = FParams;
    params.Frame = FShown;
    params.DelayUnit = FUnit;
    params.PickZoom = FTrans->Picker()->GetZoom();
    params.Name = GetFrameName();
    params.TransColor = GetTransparentColor();
    params.Delay = GetDelay();
    params.Disposal = uint8_t(std::clamp(GetDisposal(), 0, 3));
    return params;
}

void TFormFrameProp::SetFrameName(const std::string& name) {
    FName = name;
    // While the box is disabled it holds the "no change" text. The name then waits in FName until
    // UpdateNameControl enables the box.
    if (ComboName->isEnabled()) ComboName->setEditText(QString::fromStdString(name));
}

std::string TFormFrameProp::GetFrameName() const {
    return ComboName->currentText().toStdString();
}

void TFormFrameProp::SetDelay(int32_t ms) {
    // Remembered so that a change of unit shows it, also in the plain use.
    FDelay = ms;
    const QSignalBlocker block(EditDelay);
    // With Multiply or Add chosen, the hidden number stays in FUnit, the last real unit. GetDelay
    // reads it by the same rule, so the two must change together.
    EditDelay->setValue(DelayToUnit(ms, UnitIndex() < UnitCount ? UnitIndex() : FUnit));
    UpdateDelayControls();
}

int32_t TFormFrameProp::GetDelay() const {
    return UnitToDelay(EditDelay->value(), UnitIndex() < UnitCount ? UnitIndex() : FUnit);
}

void TFormFrameProp::SetTransparentColor(int32_t value) {
    FTrans->SetTransparentColor(value);
}

int32_t TFormFrameProp::GetTransparentColor() const {
    return FTrans->GetTransparentColor();
}

void TFormFrameProp::SetDisposal(int32_t value) {
    // The top bit is dropped before the value serves as an index, so 0x82 selects item 2. Values
    // past the end select the last item.
    ComboDis->setCurrentIndex(std::min(value & 0x7F, ComboDis->count() - 1));
}

int32_t TFormFrameProp::GetDisposal() const {
    return ComboDis->currentIndex();
}

int32_t TFormFrameProp::UnitIndex() const {
    // An empty list has index -1, which counts as the first unit.
    return std::max(ComboDelay->currentIndex(), 0);
}

bool TFormFrameProp::NameEnabled() const {
    // A single frame's name can always be edited; for several frames the tick box decides.
    // DelayEnabled follows the same rule.
    return FScope == 0 || CheckName->isChecked();
}

bool TFormFrameProp::DelayEnabled() const {
    return FScope == 0 || CheckDelay->isChecked();
}

void TFormFrameProp::UpdateNameControl() {
    // Only a change of state replaces the text, so an edited name survives a change of scope.
    const bool enabled = NameEnabled();
    if (enabled == ComboName->isEnabled()) return;
    ComboName->setEnabled(enabled);
    ComboName->setEditText(enabled ? QString::fromStdString(FName) : NoChangeText());
}

void TFormFrameProp::UpdateDelayControls() {
    const bool enabled = DelayEnabled();
    const int32_t unit = UnitIndex();
    ComboDelay->setEnabled(enabled);
    EditDelay->setVisible(enabled && unit < UnitCount);
    SpinMul->setVisible(enabled && unit == ModeMultiply);
    SpinDelay->setVisible(enabled && unit == ModeAdd);
    // In 1/1000 s the number already is the milliseconds, so the label appears only for the two
    // coarser units.
    LabelMS->setVisible(enabled && unit < 2);
    LabelMS->setText(QString::fromStdString(FormatThousands(GetDelay())) + QStringLiteral(" ms"));
}

void TFormFrameProp::UnitChanged() {
    const int32_t unit = UnitIndex();
    // Multiply and Add leave FUnit and the hidden number alone, so that both still agree when a
    // unit is chosen again.
    if (unit < UnitCount) {
        FUnit = unit;
        const QSignalBlocker block(EditDelay);
        // Converts from FDelay, the milliseconds SetDelay last stored, and not from the number on
        // show, so rounding does not build up. 10 ms shows as 1 in 1/60 s and is 10 again in
        // 1/1000 s, where converting the shown 1 would give 17.
        EditDelay->setValue(DelayToUnit(FDelay, unit));
    }
    UpdateDelayControls();
}

void TFormFrameProp::RebuildLists() {
    // Clearing and refilling moves the current index several times. Unblocked, each move of the
    // delay list would run UnitChanged and could overwrite FUnit with a passing value.
    const QSignalBlocker blockDelay(ComboDelay);
    const QSignalBlocker blockDis(ComboDis);
    const bool many = FScope != 0;
    // Read before clear, which resets the index to -1.
    const int32_t unit = ComboDelay->currentIndex();
    ComboDelay->clear();
    ComboDelay->addItem(DialogText("FrameProperties", "Delay60", "1/60 sec. (frames)"));
    ComboDelay->addItem(DialogText("FrameProperties", "Delay100", "1/100 sec."));
    ComboDelay->addItem(DialogText("FrameProperties", "Delay1000", "1/1000 sec."));
    if (many) {
        ComboDelay->addItem(DialogText("FrameProperties", "DelayMultiply", "Multiply"));
        ComboDelay->addItem(DialogText("FrameProperties", "DelayAdd", "Add (ms)"));
    }
    // Multiply and Add leave with the scope: back to the last unit, which the hidden number is in.
    ComboDelay->setCurrentIndex(unit < 0 || unit >= ComboDelay->count() ? FUnit : unit);
    int32_t dis = ComboDis->currentIndex();
    ComboDis->clear();
    ComboDis->addItem(DialogText("FrameProperties", "DisposeNot", "Not specified"));
    ComboDis->addItem(DialogText("FrameProperties", "DisposeNo", "Do not dispose"));
    ComboDis->addItem(DialogText("FrameProperties", "DisposeBG", "Restore to background"));
    ComboDis->addItem(DialogText("FrameProperties", "DisposePrev", "Restore to previous"));
    if (many) ComboDis->addItem(NoChangeText());
    // Leaving "no change" shows the shown frame's disposal rather than whichever item is last.
    if (dis < 0 || dis >= ComboDis->count()) {
        TFrame* frame = Doc() && FShown >= 0 ? Doc()->GetFrameRaw(FShown) : nullptr;
        dis = frame ? frame->Disposal & 0x7F : FParams.Disposal & 0x7F;
    }
    // Limits a frame's stored value to the items present, as the mask above still lets through up
    // to 127.
    ComboDis->setCurrentIndex(std::clamp(dis, 0, ComboDis->count() - 1));
}

void TFormFrameProp::SetScope(int32_t scope) {
    // Scope 0 is the shown frame, 1 the selected frames, 2 all frames. It is set before anything
    // else because the enabling rules and the lists below depend on it.
    FScope = std::clamp(scope, 0, 2);
    const bool many = FScope != 0;
    CheckName->setVisible(many);
    CheckDelay->setVisible(many);
    UpdateNameControl();
    // Asked before graying is disallowed, so the answer is the state the former scope left.
    const bool wasGrayed = FTrans->IsGrayed();
    FTrans->SetAllowGrayed(many);
    if (!many && wasGrayed) {
        TFrame* frame = Doc() && FShown >= 0 ? Doc()->GetFrameRaw(FShown) : nullptr;
        const int32_t value = frame ? frame->TransColor : -1;
        // Back to the shown frame's state (the colour last shown stays behind the box).
        FTrans->SetTransparentColor(value);
    }
    RebuildLists();
    if (many) {
        // Entering scope 1 or 2, also from one to the other, puts transparency and disposal back
        // to "no change". The tick boxes for name and delay keep their state.
        FTrans->SetGrayed();
        // Has to follow RebuildLists, which adds the item this index stands for.
        ComboDis->setCurrentIndex(NoChangeDisposal);
    }
    // RebuildLists changed the unit list with its signals blocked, so visibility and label are
    // brought up to date here.
    UpdateDelayControls();
    const auto tab = std::find(FTabScopes.begin(), FTabScopes.end(), FScope);
    if (tab != FTabScopes.end()) {
        FGuard = true;
        TabControl->setCurrentIndex(int(tab - FTabScopes.begin()));
        FGuard = false;
    }
}

void TFormFrameProp::RebuildTabs() {
    FGuard = true;
    while (TabControl->count() > 0)
        TabControl->removeTab(0);
    // FTabScopes runs parallel to the tabs and gives each one's scope, since tabs may be missing.
    // With three frames and no selection it holds 0 and 2, so tab 1 means scope 2.
    FTabScopes.clear();
    auto add = [this](int32_t scope, const char* key, const char* fallback) {
        TabControl->addTab(DialogPlain("Common", key, fallback));
        FTabScopes.push_back(scope);
    };
    add(0, "CurrentFrame", "Current Frame");
    if (FShown >= 0 && FParams.SelectedFrames.size() > 1) add(1, "SelectedFrames", "Selected Frames");
    if (FShown >= 0 && Doc() && Doc()->Count() > 1) add(2, "AllFrames", "All Frames");
    const auto tab = std::find(FTabScopes.begin(), FTabScopes.end(), FScope);
    TabControl->setCurrentIndex(tab != FTabScopes.end() ? int(tab - FTabScopes.begin()) : 0);
    FGuard = false;
    // The current scope may have lost its tab, for instance when the selection was cleared. Scope
    // 0 is always added above, so falling back to it finds a tab.
    if (tab == FTabScopes.end() && FScope != 0) SetScope(0);
}

void TFormFrameProp::ShowFrame(int32_t index) {
    TFrame* frame = Doc() ? Doc()->GetFrameRaw(index) : nullptr;
    if (!frame) return;
    // Must run while FShown still names the old frame, as AffectedFrames and Apply's refresh use
    // it. The new frame's values are read afterwards, so they include what an edit of several
    // frames did to it.
    if (FShown >= 0) Apply();
    FShown = index;
    TDIBSurface* composite = CompositeOf(index);
    FTrans->SetPickSource(composite);
    // The palette is replaced before SetTransparentColor below, so the new colour meets its own
    // frame's palette.
    if (composite) FTrans->SetPalette(composite->ColorTable);
    SetDelay(frame->Delay);
    SetFrameName(frame->Name);
    SetDisposal(frame->Disposal);
    SetTransparentColor(frame->TransColor);
    RebuildTabs();
    UpdateButtons();
}

std::vector<int32_t> TFormFrameProp::AffectedFrames() const {
    std::vector<int32_t> frames;
    const int32_t count = Doc() ? Doc()->Count() : 0;
    // Without a valid shown frame nothing is affected, whatever the scope. PendingEdit then has an
    // empty mask and never touches the document.
    if (FShown < 0 || FShown >= count) return frames;
    if (FScope == 0) {
        frames.push_back(FShown);
    } else if (FScope == 1) {
        for (int32_t i : FParams.SelectedFrames)
            if (i >= 0 && i < count) frames.push_back(i);
        // Sorted first because unique removes only neighbouring duplicates. In a document of six
        // frames a selection of 5, 2, 2, 9 becomes 2, 5.
        std::sort(frames.begin(), frames.end());
        frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    } else {
        for (int32_t i = 0; i < count; ++i)
            frames.push_back(i);
    }
    return frames;
}

// Builds the edit without changing anything. ChangeMask has 1 for name, 2 for transparent colour,
// 4 for delay and 8 for disposal. The value fields are filled in even when their bit stays clear,
// so a reader must go by the mask: the name, for one, may be the "no change" text of the disabled
// box.
TFramePropEdit TFormFrameProp::PendingEdit() const {
    TFramePropEdit edit;
    edit.Frames = AffectedFrames();
    edit.Name = GetFrameName();
    edit.TransColor = GetTransparentColor();
    const int32_t unit = UnitIndex();
    if (unit == ModeAdd) {
        edit.DelayMode = 2;
        edit.DelayValue = SpinDelay->value();
    } else if (unit == ModeMultiply) {
        edit.DelayMode = 1;
        edit.DelayValue = SpinMul->value();
    } else {
        edit.DelayValue = GetDelay();
    }
    const int32_t disposal = GetDisposal();
    edit.Disposal = uint8_t(std::clamp(disposal, 0, 3));
    const bool nameOn = NameEnabled();
    const bool transOn = !FTrans->IsGrayed();
    const bool delayOn = DelayEnabled();
    const bool disposalOn = disposal >= 0 && disposal < NoChangeDisposal;
    for (int32_t index : edit.Frames) {
        const TFrame& frame = *Doc()->GetFrameRaw(index);
        // One differing frame is enough to set a bit, and the bit then holds for the whole list,
        // including frames that already have the value.
        if (nameOn && edit.Name != frame.Name) edit.ChangeMask |= 1;
        if (transOn && edit.TransColor != frame.TransColor) edit.ChangeMask |= 2;
        // A set delay is compared in the unit shown, so a delay the unit cannot express (10 ms in
        // 1/60 s) is not rewritten by merely opening the dialog. A factor or addend goes through the
        // undo step's own arithmetic: one that leaves every delay as it is (or at a bound) changes
        // nothing.
        const bool delayChanged =
            edit.DelayMode == 0 ? DelayToUnit(frame.Delay, unit) != EditDelay->value()
                                : FramePropDelay(frame.Delay, edit.DelayMode, edit.DelayValue) != frame.Delay;
        if (delayOn && delayChanged) edit.ChangeMask |= 4;
        if (disposalOn && edit.Disposal != frame.Disposal) edit.ChangeMask |= 8;
        // With all four bits set, further frames cannot add anything.
        if (edit.ChangeMask == 15) break;
    }
    return edit;
}

void TFormFrameProp::Apply() {
    const TFramePropEdit edit = PendingEdit();
    // Past this point at least one frame was compared, so the document exists and FShown is in
    // range.
    if (edit.ChangeMask == 0) return;
    FParams.Changed = true;
    if (FParams.OnApply) FParams.OnApply(edit);
    // A factor or addend changed the shown frame too: what a later change of unit or scope shows,
    // and what a later Apply compares against, is its new delay and name.
    if (TFrame* frame = Doc()->GetFrameRaw(FShown)) {
        if (edit.ChangeMask & 4) SetDelay(frame->Delay);
        // Only the remembered name is refreshed; the text in the box stays as typed.
        if (edit.ChangeMask & 1) FName = frame->Name;
    }
}

void TFormFrameProp::Step(int32_t by) {
    const int32_t target = FShown + by;
    if (FShown < 0 || FParams.Floating || !Doc() || target < 0 || target >= Doc()->Count()) return;
    // Pending edits are applied in here, before OnChange reports the new frame. The selection is
    // cleared only afterwards, because an edit of the selected frames still needs it.
    ShowFrame(target);
    if (FParams.OnChange) FParams.OnChange(target);
    FParams.SelectedFrames.clear();
    SetScope(0);
    // Without a selection its tab would apply to nothing.
    RebuildTabs();
}

void TFormFrameProp::UpdateButtons() {
    const int32_t count = Doc() ? Doc()->Count() : 0;
    const bool canStep = FShown >= 0 && !FParams.Floating;
    btnPrev->setEnabled(canStep && FShown > 0);
    btnNext->setEnabled(canStep && FShown < count - 1);
    // Without a shown frame AffectedFrames is empty and Apply would do nothing.
    btnApply->setEnabled(FShown >= 0);
}

void TFormFrameProp::accept() {
    // Applied before the window closes. Cancel has no counterpart: it drops the pending edit, but
    // edits already handed to OnApply by the Apply button or by stepping are not taken back here.
    Apply();
    TFormLang::accept();
}

bool ExecuteFormFrameProp(QWidget* parent, TFramePropParams& params) {
    TFormFrameProp form(parent);
    form.SetParams(params);
    const bool ok = form.exec() == QDialog::Accepted;
    const TFramePropParams result = form.GetParams();
    // Copied back even after Cancel: the user may have stepped to another frame or applied edits
    // by then, and the caller learns of it through Frame and Changed. The property values follow
    // only after OK. The caller's SelectedFrames stays as it was, although stepping clears the
    // window's own copy.
    params.Frame = result.Frame;
    params.DelayUnit = result.DelayUnit;
    params.PickZoom = result.PickZoom;
    params.Changed = result.Changed;
    if (!ok) return false;
    params.Name = result.Name;
    params.TransColor = result.TransColor;
    params.Delay = result.Delay;
    params.Disposal = result.Disposal;
    return true;
}

} // namespace vell
