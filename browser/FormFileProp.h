#pragma once
// The browser's own small properties window of a file, for a desktop without a file manager that
// shows them: name, folder, size, date and what the thumbnail found (size in pixels, depth, frames).
#include <QDialog>

#include <cstdint>

namespace vell {

struct TFilePropInfo {
    QString Path;
    int64_t FileSize = 0;
    // ms since the epoch; 0 unknown.
    int64_t Date = 0;
    // 0 while unknown.
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Bpp = 0;
    int32_t Frames = 0;
};

class TFormFileProp : public QDialog {
    Q_OBJECT
public:
    TFormFileProp(const TFilePropInfo& info, QWidget* parent);
    // The value shown beside the label of row (0 name ... 6 frames), for tests.
    QString Value(int32_t row) const;
};

} // namespace vell
