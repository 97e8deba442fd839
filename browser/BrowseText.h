#pragma once
// Language texts as the browser's widgets take them (the key itself when no language is loaded).
#include "services/Lang.h"

#include <QString>

#include <cstdint>

namespace vell {

inline QString Text(const char* section, const char* key) {
    return LangManager ? QString::fromStdString(LangManager->GetText(section, key)) : QString(key);
}
// With the accelerator letter; force: "(&X)" appended when the text has no such letter (menus).
inline QString TextAccel(const char* section, const char* key, char accel, bool force = false) {
    return LangManager ? QString::fromStdString(LangManager->GetTextAccel(section, key, accel, force))
                       : QString(key);
}
// A label: the accelerator letter and a colon.
inline QString Label(const char* section, const char* key, char accel) {
    return LangManager ? QString::fromStdString(LangManager->GetLabelText(section, key, accel))
                       : QString(key);
}

// A count of files ("1 file", "12 files") and of bytes ("1 byte", "4,527 bytes"), the thousands
// separated.
QString FileCountText(int64_t count);
QString ByteCountText(int64_t count);

} // namespace vell
