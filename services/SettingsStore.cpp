#include "services/SettingsStore.h"

#include "services/SysUtils.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>

namespace vell {

namespace {

// Subkeys of the registry layout are written with backslashes; groups use slashes.
QString KeyPath(const std::string& section, const std::string& ident) {
    QString path = QString::fromStdString(section);
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (ident.empty()) return path;
    return path.isEmpty() ? QString::fromStdString(ident)
                          : path + QLatin1Char('/') + QString::fromStdString(ident);
}

// Text of a stored value. A plain INI line holding a comma reads back as a list; join it again.
std::string VariantText(const QVariant& value) {
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", ")).toStdString();
    if (value.typeId() == QMetaType::QByteArray) return value.toByteArray().toStdString();
    return value.toString().toStdString();
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The file QSettings gives the user scope of organisation and application, named directly: made from the
// names, QSettings first asks where Qt's system-wide settings are, and that search for Qt's own
// configuration costs a script run most of a millisecond for a fallback that is turned off anyway.
QString StoreFileName(const char* application) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
           QLatin1String(SettingsOrganization) + QLatin1Char('/') + QLatin1String(application) +
           QLatin1String(".conf");
}

} // namespace

TSettingsStore::TSettingsStore(const char* application)
    : FSettings(std::make_unique<QSettings>(StoreFileName(application), QSettings::NativeFormat)) {
    FSettings->setFallbacksEnabled(false);
}

TSettingsStore::~TSettingsStore() = default;

bool TSettingsStore::Exists() const {
    return QFileInfo::exists(FSettings->fileName());
}

bool TSettingsStore::Exists(const char* application) {
    return QFileInfo::exists(StoreFileName(application));
}

std::string TSettingsStore::FileName() const {
    return FSettings->fileName().toStdString();
}

std::string TSettingsStore::ReadString(const std::string& section, const std::string& ident,
                                       const std::string& defaultValue) const {
    const QVariant value = FSettings->value(KeyPath(section, ident));
    return value.isValid() ? VariantText(value) : defaultValue;
}

int32_t TSettingsStore::ReadInteger(const std::string& section, const std::string& ident,
                                    int32_t defaultValue) const {
    const QVariant value = FSettings->value(KeyPath(section, ident));
    if (!value.isValid()) return defaultValue;
    return StrToIntDef(VariantText(value), defaultValue);
}

bool TSettingsStore::ReadBool(const std::string& section, const std::string& ident, bool defaultValue) const {
    return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

std::vector<uint8_t> TSettingsStore::ReadBinary(const std::string& section, const std::string& ident) const {
    const QVariant value = FSettings->value(KeyPath(section, ident));
    if (!value.isValid()) return {};
    // A value copied over from an older key may already be raw bytes.
    if (value.typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = value.toByteArray();
        return {bytes.begin(), bytes.end()};
    }
    const std::string text = VariantText(value);
    if (text.size() % 2 != 0) return {};
    std::vector<uint8_t> result(text.size() / 2);
    for (size_t i = 0; i < result.size(); ++i) {
        const int hi = HexDigit(text[2 * i]);
        const int lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return {};
        result[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return result;
}

bool TSettingsStore::ValueExists(const std::string& section, const std::string& ident) const {
    return FSettings->contains(KeyPath(section, ident));
}

void TSettingsStore::WriteString(const std::string& section, const std::string& ident,
                                 const std::string& value) {
    FSettings->setValue(KeyPath(section, ident), QString::fromStdString(value));
}

void TSettingsStore::WriteInteger(const std::string& section, const std::string& ident, int32_t value) {
    WriteString(section, ident, std::to_string(value));
}

void TSettingsStore::WriteBool(const std::string& section, const std::string& ident, bool value) {
    WriteString(section, ident, value ? "1" : "0");
}

void TSettingsStore::WriteBinary(const std::string& section, const std::string& ident,
                                 const std::vector<uint8_t>& value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(value.size() * 2);
    for (uint8_t b : value) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    WriteString(section, ident, text);
}

void TSettingsStore::EraseSection(const std::string& section) {
    FSettings->remove(KeyPath(section, {}));
}

void TSettingsStore::DeleteValue(const std::string& section, const std::string& ident) {
    if (ident.empty()) return;
    FSettings->remove(KeyPath(section, ident));
}

std::vector<std::string> TSettingsStore::ValueNames(const std::string& path) const {
    return ChildNames(path, &QSettings::childKeys);
}

std::vector<std::string> TSettingsStore::SubkeyNames(const std::string& path) const {
    return ChildNames(path, &QSettings::childGroups);
}

std::vector<std::string> TSettingsStore::ChildNames(const std::string& path,
                                                    QStringList (QSettings::*children)() const) const {
    FSettings->beginGroup(KeyPath(path, {}));
    const QStringList names = (*FSettings.*children)();
    FSettings->endGroup();
    std::vector<std::string> result;
    for (const QString& name : names)
        result.push_back(name.toStdString());
    return result;
}

bool TSettingsStore::CopyValueFrom(const TSettingsStore& source, const std::string& sourceName,
                                   const std::string& destName) {
    const QVariant value = source.FSettings->value(KeyPath(sourceName, {}));
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        break;
    case QMetaType::QStringList:
        // A plain INI line with commas: keep it as the text it was.
        FSettings->setValue(KeyPath(destName, {}), QString::fromStdString(VariantText(value)));
        return true;
    case QMetaType::QByteArray:
        if (value.toByteArray().isEmpty()) return false;
        break;
    default:
        return false;
    }
    FSettings->setValue(KeyPath(destName, {}), value);
    return true;
}

void TSettingsStore::Flush() {
    FSettings->sync();
}

} // namespace vell
