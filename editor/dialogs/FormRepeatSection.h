#pragma once
// Chooses the frames the animation preview repeats: a start frame and an end frame (or the last
// frame, whatever the count), each in a frame strip with a preview of the chosen frame. Every choice
// is announced at once so the preview follows; closing without OK announces the old section again.
#include <cstdint>
#include <functional>

#include "services/ui/FormLang.h"

class QCheckBox;
class QLabel;

namespace vell {

class TFrameList;
class TQrFrameListBox;

struct TRepeatSectionParams {
    // The document whose frames are shown; not owned, must outlive the dialog.
    TFrameList* Document = nullptr;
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
    int32_t ActiveIndex(const TQrFrameListBox* strip) const;

    TRepeatSectionParams FParams;
    int32_t FOldStart = 0;
    int32_t FOldEnd = -1;
    bool FAnnounced = false;
    TQrFrameListBox* FrameList1 = nullptr;
    TQrFrameListBox* FrameList2 = nullptr;
    QWidget* Preview1 = nullptr;
    QWidget* Preview2 = nullptr;
    QLabel* LabelInfo1 = nullptr;
    QLabel* LabelInfo2 = nullptr;
    QCheckBox* CheckLast = nullptr;
};

// Shows the dialog modally over parent; on OK params take the section and the result is true.
bool ExecuteFormRepeatSection(QWidget* parent, TRepeatSectionParams& params);

} // namespace vell
