#pragma once
// Chooses the frames the animation preview repeats: a start frame and an end frame (or the last
// frame, whatever the count), each in a frame strip with a preview of the chosen frame. Every choice
// is announced at once so the preview follows; closing without OK announces the old section again.
#include <cstdint>
#include <functional>
#include <memory>

#include "services/ui/FormLang.h"

class QCheckBox;
class QGridLayout;
class QLabel;

namespace vell {

class TFrameList;

// A strip of frame cells with their thumbnails, one of them chosen: the editor's frame strip, which lives
// above the dialogs, so whoever opens the dialog hands in the maker.
class TFrameChooser {
public:
    virtual ~TFrameChooser() = default;
    virtual QWidget* Widget() = 0;
    // One cell per frame of doc (none for nullptr), none chosen; nothing is announced.
    virtual void Fill(TFrameList* doc) = 0;
    virtual int32_t Count() const = 0;
    // The chosen cell's index; -1 for none.
    virtual int32_t Chosen() const = 0;
    // Chooses the cell of index without announcing it.
    virtual void Choose(int32_t index) = 0;
    // Scrolls the chosen cell into view.
    virtual void ShowChosen() = 0;
    // After each choice the user makes.
    std::function<void()> OnChosen;
};
using TMakeFrameChooser = std::function<std::unique_ptr<TFrameChooser>(QWidget* parent)>;

struct TRepeatSectionParams {
    // The document whose frames are shown; not owned, must outlive the dialog.
    TFrameList* Document = nullptr;
    // Makes the two strips the frames are chosen in; without it the dialog has nothing to show.
    TMakeFrameChooser MakeChooser;
    // In and out on OK: frame indexes, Start negative for the last frame, End -1 for the last frame.
    int32_t Start = 0;
    int32_t End = -1;
    // After every change of the section, and with the old values when the dialog closes without OK.
    std::function<void(int32_t start, int32_t end)> OnChange;
};

class TFormRepeatSection : public TFormLang {
    Q_OBJECT
public:
    explicit TFormRepeatSection(QWidget* parent = nullptr);
    ~TFormRepeatSection() override;

    void SetParams(const TRepeatSectionParams& params);
    TRepeatSectionParams GetParams() const;

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void StartChanged();
    void EndChanged(bool byUser);
    void LastClicked();
    void Announce();
    // The two strips, made by the maker the parameters bring (once).
    void MakeChoosers();

    TRepeatSectionParams FParams;
    int32_t FOldStart = 0;
    int32_t FOldEnd = -1;
    bool FAnnounced = false;
    QGridLayout* FGrid = nullptr;
    std::unique_ptr<TFrameChooser> FrameList1;
    std::unique_ptr<TFrameChooser> FrameList2;
    QWidget* Preview1 = nullptr;
    QWidget* Preview2 = nullptr;
    QLabel* LabelInfo1 = nullptr;
    QLabel* LabelInfo2 = nullptr;
    QCheckBox* CheckLast = nullptr;
};

// Shows the dialog modally over parent; on OK params take the section and the result is true. Without
// params.MakeChooser nothing is shown and the result is false.
bool ExecuteFormRepeatSection(QWidget* parent, TRepeatSectionParams& params);

} // namespace vell
