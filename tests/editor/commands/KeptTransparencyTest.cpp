// Every command that changes pixels or the palette, as the menus run it, on pictures whose transparent
// colour is also drawn: an 8-bit picture with its key first and last in the table (and a 4-bit one), and
// 15/16/24-bit pictures keyed by their frame as a loaded tRNS PNG is, with opaque pixels next to the key
// and at its inverse, and an 8-bit animation whose later frames each have a key of their own that the
// other frames draw (every frame is checked). Which pixels are transparent stays (a flip, scroll or slant
// moves the pixels among themselves, a rotation keeps about as many opaque ones), the palette remaps keep
// the colours shown, the key stays where no command needs to move it, and Undo gives back the document
// byte for byte.
// The rows come from the action list: every registered command of the Image, All Frames and Palette menus
// runs, those without a row of their own with their dialog's defaults, unless the exclusions below say
// why not; each also with the key on the layer instead of the frame, and with a floating block present.
#include "../dialogs/DialogTestSupport.h"
#include "CommandTestSupport.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/LayerOwnKey.h"
#include "document/SelectLayer.h"
#include "editor/dialogs/FormAlphaAdd.h"
#include "editor/dialogs/FormBright.h"
#include "editor/dialogs/FormConv.h"
#include "editor/dialogs/FormEffect.h"
#include "editor/dialogs/FormLoadPal.h"
#include "editor/dialogs/FormMergeColor.h"
#include "editor/dialogs/FormRotate.h"
#include "editor/dialogs/FormScroll.h"
#include "editor/dialogs/FormSlope.h"
#include "editor/dialogs/FormUniform.h"
#include "editor/dialogs/FormUnusedColor.h"
#include "editor/docks/PaletteDock.h"
#include "editor/shell/CommandRegistry.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/MainActions.h"
#include "formats/UndoRecords.h"
#include "platform/Stream.h"
#include "services/Folders.h"
#include "widgets/PaletBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vell {
namespace {

struct TKeyedKind {
    const char* Name;
    int32_t Depth;
    int32_t Key; // raw value; at indexed depths an entry coloured as another drawn entry is
    // The keys of the frames after the first, each its own, as a loaded animation leaves them.
    std::vector<int32_t> LaterKeys = {};
};

const TKeyedKind KeyedKinds[] = {
    {"8-bit, key first", 8, 0},
    {"8-bit, key last", 8, 255},
    {"4-bit, key last", 4, 15},
    {"15-bit", 15, 0},
    {"16-bit", 16, 0},
    {"24-bit", 24, 0},
    {"8-bit animation, a key per frame", 8, 0, {3, 7, 15}},
};

// How the pixels may change: in place (the transparent ones stay where they are), moved among
// themselves (the same pixels, each once, elsewhere), turned (about as many of each), or turned a
// quarter inside the canvas (its ends cut off, the strips it leaves uncovered transparent), or cleared
// (every pixel transparent).
enum TKeptMove { kmInPlace, kmPermuted, kmTurned, kmQuarter, kmCleared };

struct TKeptKeyCase {
    std::string Name;
    std::vector<TActionId> Ids; // run one after the other, as a user would
    std::function<void()> Answer;
    TKeptMove Move = kmInPlace;
    bool SameColours = false; // a palette remap: every opaque pixel shows the colour it showed
    bool IndexedOnly = false;
    int32_t Reply = mrYes; // the answer to the command's questions
    // A row made from the action list with its dialog's defaults.
    bool Derived = false;
    // Run after each command of Ids (say, the clipboard handed to another program after a Copy).
    std::function<void(TActionId)> After = {};
};

// The palette box's first and second entries, which the palette commands work between.
void ChoosePaletteEntries(TFormMain& main, int32_t first, int32_t second) {
    TPaletBox& box = *TPaletteDock::Of(main)->PaletBox();
    box.SetItemIndex(first);
    box.SetSecondIndex(second);
    main.Colors().SetFirstColor(first);
    main.Colors().SetSecondColor(second);
}

// For a row from the action list whose command opens a dialog (its caption ends in "..."): accepts, with
// its defaults, every dialog that comes up while the row runs, however long it takes to come.
std::unique_ptr<QTimer> DialogAcceptor(const TKeptKeyCase& c) {
    if (!c.Derived || !ActionDef(c.Ids.front()).Ellipsis) return nullptr;
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(10);
    QObject::connect(timer.get(), &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            dialog && dialog->isVisible())
            dialog->accept();
    });
    timer->start();
    return timer;
}

std::vector<TKeptKeyCase> KeptKeyCases(TFormMain& main) {
    auto rotate = [] {
        test::WhenModal<TFormRotate>([](TFormRotate& form) {
            form.SpinAngle->setValue(45);
            form.CheckAnti->setChecked(true);
            form.accept();
        });
    };
    auto bright = [] {
        test::WhenModal<TFormBright>([](TFormBright& form) {
            form.ScrollBright->setValue(30);
            form.PreviewTick();
            form.accept();
        });
    };
    auto scroll = [] {
        test::WhenModal<TFormScroll>([](TFormScroll& form) {
            form.ScrollX->setValue(5);
            form.ScrollY->setValue(-3);
            form.accept();
        });
    };
    auto slant = [](const char* type, double step) {
        return [type, step] {
            test::WhenModal<TFormSlope>([type, step](TFormSlope& form) {
                form.findChild<QToolButton*>(type)->click();
                form.findChild<QDoubleSpinBox*>("SpinStep")->setValue(step);
                form.accept();
            });
        };
    };
    auto unused = [] { test::WhenModal<TFormUnusedColor>([](TFormUnusedColor& form) { form.accept(); }); };
    // The palette loaded back to front, the pixels matched to it by colour or left on their entries.
    auto loadReversed = [](bool match) {
        return [match] {
            test::WhenModal<TFormLoadPal>([match](TFormLoadPal& form) {
                const int32_t count = form.GetDestColorCount();
                TColorTable reversed = form.GetDestPalette();
                std::reverse(reversed.begin(), reversed.begin() + count);
                form.SetSourcePalette(reversed);
                form.SetSourceColorCount(count);
                form.AllClick();
                form.findChild<QCheckBox*>("CheckMatch")->setChecked(match);
                form.accept();
            });
        };
    };
    // The layer's own opaque colours: it has no key of its own, so every pixel stays as it shows.
    auto alphaOfOpaque = [] {
        test::WhenModal<TFormAlphaAdd>([](TFormAlphaAdd& form) {
            form.findChild<QComboBox*>("ComboMethod")->setCurrentIndex(TAlphaAddParams::amOpaqueColors);
            auto* sources = form.findChild<QComboBox*>("ComboSource");
            sources->setCurrentIndex(sources->findData(TAlphaAddParams::SourceCurrent));
            form.findChild<QCheckBox*>("CheckAnti")->setChecked(false);
            form.findChild<QCheckBox*>("CheckInvert")->setChecked(false);
            form.findChild<QCheckBox*>("CheckLayer")->setChecked(true);
            form.accept();
        });
    };
    // Color Depth to depth by a conversion type; where the dialog refuses that as no change (the
    // picture's own depth), by the type that reduces again, else to fallback.
    auto depth = [](int32_t depth, int32_t type, bool dither, int32_t fallback) {
        return [=] {
            test::WhenModal<TFormConv>([=](TFormConv& form) {
                auto choose = [&form](int32_t d, int32_t t) {
                    const auto at = std::find(TFormConv::Depths.begin(), TFormConv::Depths.end(), d);
                    form.Radio[size_t(at - TFormConv::Depths.begin())]->click();
                    form.RadioType[size_t(t)]->click();
                };
                choose(depth, type);
                if (!form.BtnOk->isEnabled()) choose(depth, 0);
                if (!form.BtnOk->isEnabled()) choose(fallback, type);
                if (form.CheckDither->isEnabled()) form.CheckDither->setChecked(dither);
                // OK stays disabled for a choice that changes nothing: the row then fails, not hangs.
                form.BtnOk->isEnabled() ? form.accept() : form.reject();
            });
        };
    };
    using A = TActionId;
    std::vector<TKeptKeyCase> cases = {
        {"Color Depth to 24 bits (a 24-bit picture to 8 by the octree)",
         {A::actFormatFile},
         depth(24, 1, false, 8)},
        {"Color Depth to 4 bits by median cut, dithered", {A::actFormatFile}, depth(4, 2, true, 8)},
        {"Color Depth to 8 bits, fixed palette", {A::actFormatFile}, depth(8, 0, false, 4)},
        {"Image Negative", {A::actColNega}, {}},
        {"Image Greyscale", {A::actColGray}, {}},
        {"Image Adjust Colors", {A::actColBright}, bright},
        {"Image Rotate antialiased", {A::actImgRotate}, rotate, kmTurned},
        {"Image Rotate 90", {A::actImgRotate90, A::actEditDeselect}, {}, kmQuarter},
        {"Image Rotate 90 twice", {A::actImgRotate90, A::actImgRotate90, A::actEditDeselect}, {}, kmPermuted},
        {"Image Flip Horizontal", {A::actImgFlipH}, {}, kmPermuted},
        {"Image Flip Vertical", {A::actImgFlipV}, {}, kmPermuted},
        {"Image Scroll", {A::actImgScroll}, scroll, kmPermuted},
        {"Image Scroll Left", {A::actEditSelAll, A::actImgScrollLeft, A::actEditDeselect}, {}, kmPermuted},
        {"Image Slant", {A::actImgSlope}, slant("btnType1", 1.5), kmPermuted},
        {"Delete all", {A::actEditSelAll, A::actEditDel, A::actEditDeselect}, {}, kmCleared},
        {"All Frames Flip Horizontal", {A::actFormatFlipH}, {}, kmPermuted},
        {"All Frames Flip Vertical", {A::actFormatFlipV}, {}, kmPermuted},
        {"All Frames Scroll", {A::actFormatScroll}, scroll, kmPermuted},
        {"All Frames Slant", {A::actFormatSlope}, slant("btnType2", 0.5), kmPermuted},
        {"All Frames Negative", {A::actFormatNega}, {}},
        {"All Frames Greyscale", {A::actFormatGray}, {}},
        {"All Frames Adjust Colors", {A::actFormatColor}, bright},
        {"All Frames Rotate antialiased", {A::actFormatRotate}, rotate, kmTurned},
        {"Unite Duplicate Colors", {A::actPalDupli}, unused, kmInPlace, true, true},
        {"Remove Unused Colors", {A::actPalUnused}, unused, kmInPlace, true, true},
        {"Load Palette matching pixels", {A::actPalLoad}, loadReversed(true), kmInPlace, true, true},
        {"Uniform Colors",
         {A::actPalUnify},
         [] {
             test::WhenModal<TFormUniform>([](TFormUniform& form) {
                 form.ListSrc->selectAll();
                 form.ExtractClick();
                 form.findChild<QPushButton*>("BtnApply")->click();
             });
         },
         kmInPlace,
         true,
         true},
        {"Load Palette onto the entries", {A::actPalLoad}, loadReversed(false), kmInPlace, false, true},
        {"Make Gradation",
         {A::actPalGrad},
         [&main] { ChoosePaletteEntries(main, 1, 9); },
         kmInPlace,
         false,
         true,
         mrOk},
        {"Merge Colors",
         {A::actPalMergeColor},
         [&main] {
             ChoosePaletteEntries(main, 5, 6);
             test::WhenModal<TFormMergeColor>(
                 [](TFormMergeColor& form) { form.findChild<QPushButton*>("BtnApplyFirst")->click(); });
         },
         kmInPlace,
         false,
         true},
        // The whole picture cut and pasted back where it was: the same pixels show, transparent ones
        // included, whatever entry the key is and whatever other entry has its colour.
        {"Cut all and paste it back",
         {A::actEditSelAll, A::actEditCut, A::actEditPaste, A::actEditDeselect},
         {},
         kmInPlace,
         true},
        {"Cut all and paste it back through another program's clipboard",
         {A::actEditSelAll, A::actEditCut, A::actEditPaste, A::actEditDeselect},
         {},
         kmInPlace,
         true,
         false,
         mrYes,
         false,
         [](TActionId id) {
             if (id == TActionId::actEditCut) test::HandClipboardOver();
         }},
        // One entry's colour copied onto another: the pixels of that entry change colour, no more.
        {"Paste a palette colour",
         {A::actPalCopyRGB, A::actPalPasteRGB},
         [&main] { ChoosePaletteEntries(main, 6, 6); },
         kmInPlace,
         false,
         true,
         mrYes,
         false,
         [&main](TActionId id) {
             if (id == TActionId::actPalCopyRGB) ChoosePaletteEntries(main, 9, 9);
         }},
        {"Add Alpha Channel", {A::actAlphaAddDef}, {}},
        {"Make Alpha Channel of the layer's opaque colours", {A::actAlphaAdd}, alphaOfOpaque},
    };
    // The commands of these menus with no row above, each with a reason: they change no pixel and no
    // colour, change transparency on purpose, or change the picture's size (their rows live with the
    // size commands' own tests).
    static const std::set<TActionId> excluded = {
        A::actImgCountColors,   // a report
        A::actAlphaDel,         // alpha commands: which pixels are transparent is what they change
        A::actAlphaInvert,      //
        A::actAlphaCopy,        //
        A::actFormatExpand,     // the picture's size changes
        A::actFormatTrim,       //
        A::actFormatCropAuto,   //
        A::actFormatResample,   //
        A::actFormatRemove,     //
        A::actPalCopyRGB,       // the palette to the clipboard or a file, or a choice of entries
        A::actPalCopyRGBs,      //
        A::actPalSave,          //
        A::actPalOpenPenFolder, //
        A::actPalNext,          //
        A::actPalPrev,          //
        A::actPalSelTrans1,     //
        A::actPalSelTrans2,     //
        A::actPalSelTransCol1,  //
        A::actPalSwap,          // the drawing colours swapped, the pen tiles read again, the free palette
        A::actPalReload,        // of a deep picture set to its defaults: no part of the picture
        A::actPalInit,          //
        A::actImgScrollLeft,    // Scroll Left's row selects all first
        A::actImgScrollUp,      // move the pixels as Scroll Left does, whose row stands above
        A::actImgScrollRight,   //
        A::actImgScrollDown,    //
    };
    std::set<TActionId> listed;
    for (const TKeptKeyCase& c : cases)
        listed.insert(c.Ids.begin(), c.Ids.end());
    for (int i = 0; i < MainActionCount; ++i) {
        const auto id = static_cast<TActionId>(i);
        const TMainActionDef& def = MainActionDefs[size_t(i)];
        if (def.Category != TActionCategory::acImage && def.Category != TActionCategory::acAllFrames &&
            def.Category != TActionCategory::acPalette)
            continue;
        if (!main.Commands().IsRegistered(id) || listed.count(id) != 0 || excluded.count(id) != 0) continue;
        TKeptKeyCase c{def.Name, {id}, {}};
        c.Derived = true;
        cases.push_back(std::move(c));
    }
    for (int32_t effect = efBlur; effect < efCount; ++effect)
        cases.push_back({"Effect " + std::to_string(effect), {A::actImgFilter}, [effect] {
                             test::WhenModal<TFormEffect>([effect](TFormEffect& form) {
                                 form.SelectEffect(effect);
                                 form.accept();
                             });
                         }});
    return cases;
}

// The commands of the rows that refuse to run beside a floating block, which they disable.
const std::set<TActionId>& RefusedBesideABlock() {
    using A = TActionId;
    // The All Frames commands, Color Depth and the alpha channel work on whole layers, not on a block.
    static const std::set<TActionId> refused = {A::actFormatNega,  A::actFormatGray,  A::actFormatColor,
                                                A::actFormatFile,  A::actAlphaAddDef};
    return refused;
}

class KeptTransparency : public test::EditorWithImage {
protected:
    static constexpr int32_t W = 24, H = 16;
    void SetUp() override {
        EditorWithImage::SetUp();
        RegisterUndoRecordIO();
        FSavedWorkFolder = WorkFolder;
        WorkFolder = test::FreshScratchFolder("kept_keys_work") + "/";
        TFormEffect::Remembered() = {};
    }
    void TearDown() override {
        EditorWithImage::TearDown();
        WorkFolder = FSavedWorkFolder;
    }
    TFrameList& Doc() { return *Window->Document(); }

    // A block and a scatter of transparent pixels among opaque ones of every kind: at indexed depths
    // the drawn entry coloured as the key and one of the key's inverse; deeper, colours next to the (black)
    // key and its inverse.
    // kpBoth: the frame keyed as a loaded file is and the layer by a key of its own at another value, each
    // on some of the transparent pixels.
    enum TKeyPlace { kpFrame, kpLayer, kpBoth };
    void RunCase(const TKeyedKind& kind, const TKeptKeyCase& c, TKeyPlace place);
    void RunFloatCase(const TKeyedKind& kind, const TKeptKeyCase& c);

    void MakePicture(const TKeyedKind& kind, TKeyPlace place) {
        Window->NewImage(W, H, kind.Depth);
        Doc().Antialias = true;
        for (size_t f = 0; f <= kind.LaterKeys.size(); ++f)
            MakeFrame(kind, f == 0 ? *Doc().GetFrameRaw(0) : *Doc().AddFrame(true),
                      f == 0 ? kind.Key : kind.LaterKeys[f - 1], place);
        Doc().SetCurrentFrame(0);
        Doc().RefreshAll();
        // The window's update pass, which the palette window follows.
        QCoreApplication::processEvents();
        Form->ActionListUpdate();
    }
    void MakeFrame(const TKeyedKind& kind, TFrame& frame, int32_t key, TKeyPlace place) {
        TFastLayerList& stack = *frame.Layers;
        const int32_t entries = kind.Depth <= 8 ? 1 << kind.Depth : 0;
        if (entries > 0) {
            TDIBSurface& composite = *stack.Composite->Surface;
            for (int32_t i = 0; i < 256; ++i)
                composite.ColorTable[size_t(i)] =
                    TRGBQuad{uint8_t(40 + i * 7), uint8_t(255 - i * 5), uint8_t(i * 11), 0};
            // Magenta: its grey and its inverse are other colours.
            composite.ColorTable[size_t(kind.Key)] = TRGBQuad{255, 0, 255, 0};
            for (int32_t later : kind.LaterKeys)
                composite.ColorTable[size_t(later)] = TRGBQuad{255, 0, 255, 0};
            composite.ColorTable[5] = TRGBQuad{255, 0, 255, 0};
            composite.ColorTable[6] = TRGBQuad{0, 255, 0, 0};
            if (place == kpBoth) composite.ColorTable[size_t(LayerKeyBeside(kind, key))] = TRGBQuad{255, 0, 255, 0};
            composite.UpdatePalette();
            stack.SpreadPalette();
            // The palette window shows it, as it does a loaded file's.
            Doc().AnnouncePalette(0);
        }
        auto& layer = *static_cast<TFastLayer*>(stack.GetRealLayer(0));
        TLayerOwnKey::Set(layer, -1);
        TDIBSurface& s = *layer.Surface;
        const uint32_t white = s.ColorToPixel(0xFFFFFF), nearBlack = s.ColorToPixel(0x080808);
        const int32_t layerKey = LayerKeyBeside(kind, key);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                const bool block = x >= 6 && x < 12 && y >= 4 && y < 10;
                const bool clear = block || (x * 7 + y * 3) % 17 == 0;
                uint32_t v;
                if (clear)
                    v = uint32_t(place == kpBoth && !block ? layerKey : key);
                else if (entries > 0) {
                    v = (x + y) % 3 == 0   ? 5u
                        : (x + y) % 3 == 1 ? 6u
                                           : uint32_t(7 + (x * 3 + y) % (entries - 8));
                    // Another frame's key is drawn here; this frame's is not.
                    if (v == uint32_t(key)) ++v;
                } else
                    v = (x + y) % 3 == 0   ? white
                        : (x + y) % 3 == 1 ? nearBlack
                                           : s.ColorToPixel(0x102030 * (x % 5 + 1) + y);
                s.SetPixel(x, y, v);
            }
        if (place == kpFrame)
            frame.TransColor = key;
        else if (place == kpLayer)
            TLayerOwnKey::Set(layer, key);
        else {
            frame.TransColor = key;
            TLayerOwnKey::Set(layer, layerKey);
        }
        stack.Changed = true;
    }
    // The layer's own key beside the frame's key: an entry no pixel draws (coloured as the keys are, so
    // that three entries share the colour), deeper a colour none draws.
    static int32_t LayerKeyBeside(const TKeyedKind& kind, int32_t key) {
        if (kind.Depth <= 8) return key == 2 ? 3 : 2;
        TDIBSurface probe;
        probe.SetSize(1, 1, kind.Depth);
        return int32_t(probe.ColorToPixel(0x7F40C0));
    }

    // Per pixel of every frame as shown, one frame after the other: -1 transparent, else its colour.
    std::vector<int32_t> Shown() {
        std::vector<int32_t> shown;
        for (int32_t f = 0; f < Doc().Count(); ++f) {
            const std::vector<int32_t> frame = test::ShownPixels(*Doc().GetFrameRaw(f));
            shown.insert(shown.end(), frame.begin(), frame.end());
        }
        return shown;
    }
    // The key of every frame, on the frame or on its layer.
    std::vector<int32_t> Keys(TKeyPlace place) {
        std::vector<int32_t> keys;
        for (int32_t f = 0; f < Doc().Count(); ++f) {
            TFrame& frame = *Doc().GetFrameRaw(f);
            keys.push_back(place == kpLayer ? TLayerOwnKey::Get(*frame.Layers->GetRealLayer(0))
                                            : frame.TransColor);
        }
        return keys;
    }
    // The same, each key another frame draws opaque marked: a change of the one palette may have to
    // move it.
    static constexpr int32_t MayMove = -2;
    std::vector<int32_t> KeysToKeep(TKeyPlace place) {
        std::vector<int32_t> keys = Keys(place), kept = keys;
        for (int32_t f = 0; f < Doc().Count(); ++f)
            for (int32_t g = 0; g < Doc().Count(); ++g) {
                TDIBSurface& s = *Doc().GetFrameRaw(g)->Layers->GetRealLayer(0)->GetSurface();
                for (int32_t y = 0; y < s.Height && keys[size_t(g)] != keys[size_t(f)]; ++y)
                    for (int32_t x = 0; x < s.Width; ++x)
                        if (int32_t(s.GetPixel(x, y)) == keys[size_t(f)]) kept[size_t(f)] = MayMove;
            }
        return kept;
    }
    static int64_t Clear(const std::vector<int32_t>& shown) {
        int64_t n = 0;
        for (int32_t v : shown)
            n += v < 0;
        return n;
    }
    static std::vector<char> ClearMask(const std::vector<int32_t>& shown) {
        std::vector<char> mask;
        for (int32_t v : shown)
            mask.push_back(v < 0);
        return mask;
    }
    std::vector<uint8_t> Bytes() {
        TMemoryStream data;
        UndoSaveDocument(Doc(), data);
        return {data.Memory(), data.Memory() + data.GetSize()};
    }

private:
    std::string FSavedWorkFolder;
};

// One row on a fresh picture of kind, keyed where place says.
void KeptTransparency::RunCase(const TKeyedKind& kind, const TKeptKeyCase& c, TKeyPlace place) {
    MakePicture(kind, place);
    const std::vector<int32_t> before = Shown();
    const std::vector<int32_t> keys = KeysToKeep(place);
    const std::vector<uint8_t> bytes = Bytes();
    const int32_t steps = Doc().HistoryCursor;
    const int64_t clear = Clear(before), opaque = int64_t(before.size()) - clear;
    test::RecordingMessages messages(c.Reply);
    if (c.Answer) c.Answer();
    const std::unique_ptr<QTimer> acceptor = DialogAcceptor(c);
    // Every command of the row runs, as the menu runs it: a disabled one fails the row.
    for (TActionId id : c.Ids) {
        Form->ActionListUpdate();
        ASSERT_TRUE(Form->Action(id)->isEnabled()) << ActionDef(id).Name << " is disabled";
        ASSERT_TRUE(Run(id));
        if (c.After) c.After(id);
    }
    EXPECT_GT(Doc().HistoryCursor, steps) << "no step";
    const std::vector<int32_t> after = Shown();
    if (c.Move == kmTurned) {
        // Turned by 45 degrees onto a canvas that holds it (All Frames) or inside its own (the
        // layer, which loses its corners): about as many opaque pixels, not the transparent ones.
        const int64_t afterOpaque = int64_t(after.size()) - Clear(after);
        const bool inside = c.Ids.front() == TActionId::actImgRotate;
        EXPECT_GE(afterOpaque, inside ? opaque / 2 : opaque * 85 / 100);
        EXPECT_LE(afterOpaque, inside ? opaque * 11 / 10 : opaque * 120 / 100);
        EXPECT_GT(Clear(after), clear / 2);
    } else if (c.Move == kmQuarter) {
        // The wide picture stands up in the middle: no opaque pixel is new, and the strips left
        // and right of it show through.
        std::vector<int32_t> opaqueBefore, opaqueAfter;
        std::copy_if(before.begin(), before.end(), std::back_inserter(opaqueBefore),
                     [](int32_t v) { return v >= 0; });
        std::copy_if(after.begin(), after.end(), std::back_inserter(opaqueAfter),
                     [](int32_t v) { return v >= 0; });
        std::sort(opaqueBefore.begin(), opaqueBefore.end());
        std::sort(opaqueAfter.begin(), opaqueAfter.end());
        EXPECT_TRUE(
            std::includes(opaqueBefore.begin(), opaqueBefore.end(), opaqueAfter.begin(), opaqueAfter.end()));
        EXPECT_GE(Clear(after), int64_t(W - H) * H);
    } else if (c.Move == kmCleared) {
        // The current frame's pixels, the first.
        EXPECT_EQ(Clear({after.begin(), after.begin() + W * H}), int64_t(W * H));
    } else if (c.Move == kmPermuted) {
        // The same pixels, transparent or of their colours, each somewhere else.
        EXPECT_NE(after, before) << "nothing moved";
        std::vector<int32_t> sortedBefore = before, sortedAfter = after;
        std::sort(sortedBefore.begin(), sortedBefore.end());
        std::sort(sortedAfter.begin(), sortedAfter.end());
        EXPECT_EQ(sortedAfter, sortedBefore);
    } else {
        EXPECT_EQ(ClearMask(after), ClearMask(before));
        if (c.SameColours) {
            EXPECT_EQ(after, before);
        }
    }
    // A key no opaque pixel uses stays where it is (the palette remaps may move entries, and Color Depth
    // builds a new palette, the key where it places it).
    if ((c.Move == kmInPlace || c.Move == kmPermuted) && !c.SameColours && !c.Derived &&
        c.Ids.front() != TActionId::actFormatFile && Doc().GetBpp() == kind.Depth) {
        std::vector<int32_t> now = Keys(place);
        for (size_t f = 0; f < now.size(); ++f)
            if (keys[f] == MayMove) now[f] = MayMove;
        EXPECT_EQ(now, keys);
    }
    while (Doc().HistoryCursor > steps) {
        Form->ActionListUpdate();
        ASSERT_TRUE(Run(TActionId::actEditUndo));
    }
    EXPECT_EQ(Bytes(), bytes) << "undo";
}

// With a floating block (a cut part of the layer pasted back) present, a command that changes pixels in
// place keeps which pixels show transparent, the block's included, before and after the block is dropped;
// Undo gives back the document.
void KeptTransparency::RunFloatCase(const TKeyedKind& kind, const TKeptKeyCase& c) {
    MakePicture(kind, kpFrame);
    const std::vector<uint8_t> bytes = Bytes();
    const int32_t steps = Doc().HistoryCursor;
    const std::vector<int32_t> shown = Shown();
    const std::vector<char> clear = ClearMask(shown);
    test::RecordingMessages messages(c.Reply);
    Stack().Selection->SelectRect(Bounds(3, 2, 12, 10));
    Form->ActionListUpdate();
    // Cut: nothing of the layer beneath shows through the block where it should not.
    ASSERT_TRUE(Run(TActionId::actEditCut));
    Form->ActionListUpdate();
    ASSERT_TRUE(Run(TActionId::actEditPaste));
    ASSERT_TRUE(Stack().HasTemporaryLayer());
    EXPECT_EQ(ClearMask(Shown()), clear) << "pasted";
    // Commands that refuse to run beside a floating block are disabled with one; every other runs.
    Form->ActionListUpdate();
    if (RefusedBesideABlock().count(c.Ids.front()) != 0) {
        EXPECT_FALSE(Form->Action(c.Ids.front())->isEnabled()) << "runs beside a block";
        return;
    }
    if (c.Answer) c.Answer();
    const std::unique_ptr<QTimer> acceptor = DialogAcceptor(c);
    const int32_t pasted = Doc().HistoryCursor;
    for (TActionId id : c.Ids) {
        Form->ActionListUpdate();
        ASSERT_TRUE(Form->Action(id)->isEnabled()) << ActionDef(id).Name << " is disabled beside a block";
        ASSERT_TRUE(Run(id));
        if (c.After) c.After(id);
    }
    // A command on the block alone changes no layer; one on the palette leaves a step.
    if (ActionDef(c.Ids.front()).Category == TActionCategory::acPalette) {
        EXPECT_GT(Doc().HistoryCursor, pasted) << "no step";
    }
    EXPECT_EQ(ClearMask(Shown()), clear) << "with the block";
    Form->ActionListUpdate();
    if (Stack().HasTemporaryLayer()) {
        ASSERT_TRUE(Run(TActionId::actEditDeselect));
    }
    EXPECT_EQ(ClearMask(Shown()), clear) << "dropped";
    // A palette remap shows every pixel, the block's included, as it showed.
    if (c.SameColours) {
        EXPECT_EQ(Shown(), shown) << "colours";
    }
    while (Doc().HistoryCursor > steps) {
        Form->ActionListUpdate();
        ASSERT_TRUE(Run(TActionId::actEditUndo));
    }
    EXPECT_EQ(Bytes(), bytes) << "undo";
}

TEST_F(KeptTransparency, EveryPixelCommandKeepsWhichPixelsAreTransparentAndUndoesExactly) {
    for (const TKeyedKind& kind : KeyedKinds)
        for (const TKeptKeyCase& c : KeptKeyCases(*Form)) {
            if (c.IndexedOnly && kind.Depth > 8) continue;
            SCOPED_TRACE(c.Name + " on " + kind.Name + ", keyed by the frame");
            RunCase(kind, c, kpFrame);
        }
}

TEST_F(KeptTransparency, TheSameWithTheKeyOnTheLayer) {
    for (const TKeyedKind& kind : KeyedKinds) {
        if (kind.Depth == 15 || kind.Depth == 16) continue; // their frame-keyed rows cover the deep path
        for (const TKeptKeyCase& c : KeptKeyCases(*Form)) {
            if (c.IndexedOnly && kind.Depth > 8) continue;
            SCOPED_TRACE(c.Name + " on " + kind.Name + ", keyed by the layer");
            RunCase(kind, c, kpLayer);
        }
    }
}

TEST_F(KeptTransparency, TheSameWithAKeyOnTheLayerAndAnotherOnTheFrame) {
    for (const TKeyedKind& kind : KeyedKinds) {
        if (kind.Depth == 15 || !kind.LaterKeys.empty()) continue;
        for (const TKeptKeyCase& c : KeptKeyCases(*Form)) {
            if (c.IndexedOnly && kind.Depth > 8) continue;
            SCOPED_TRACE(c.Name + " on " + kind.Name + ", keyed by the layer and the frame");
            RunCase(kind, c, kpBoth);
        }
    }
}

TEST_F(KeptTransparency, InPlaceCommandsKeepItWithAFloatingBlock) {
    for (const TKeyedKind& kind : KeyedKinds) {
        // The 4-bit picture's block has its key's colour drawn at another entry.
        if ((kind.Depth != 4 && kind.Depth != 8 && kind.Depth != 24) || !kind.LaterKeys.empty()) continue;
        for (const TKeptKeyCase& c : KeptKeyCases(*Form)) {
            // The clipboard rows make blocks of their own.
            if (c.Move != kmInPlace || (c.IndexedOnly && kind.Depth > 8) ||
                std::count(c.Ids.begin(), c.Ids.end(), TActionId::actEditCut) != 0)
                continue;
            SCOPED_TRACE(c.Name + " on " + kind.Name + " with a floating block");
            RunFloatCase(kind, c);
        }
    }
}

} // namespace
} // namespace vell
