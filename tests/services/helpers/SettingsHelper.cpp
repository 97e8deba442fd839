// Writes one value after another into a settings store, each through a store of its own that is
// written when it goes, as an editor saving now and then does.
//   <qt|ours> <organisation> <application> <group> <count>
// "qt" writes through Qt's settings class (an editor of an earlier build), "ours" through TSettingsStore.
#include "services/SettingsStore.h"

#include <QSettings>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    const bool qt = std::strcmp(argv[1], "qt") == 0;
    const std::string fileName = vell::TSettingsStore(argv[3], argv[2]).FileName();
    const std::string group = argv[4];
    const int count = std::atoi(argv[5]);
    for (int i = 0; i < count; ++i) {
        const std::string ident = "K" + std::to_string(i);
        if (qt) {
            QSettings settings(QString::fromStdString(fileName), QSettings::IniFormat);
            settings.setValue(QString::fromStdString(group + "/" + ident), QString::number(i));
        } else {
            vell::TSettingsStore store(argv[3], argv[2]);
            store.WriteInteger(group, ident, i);
        }
    }
    return 0;
}
