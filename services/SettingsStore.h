#pragma once
// One settings key: a QSettings store in the platform's native form (an INI file under
// $XDG_CONFIG_HOME on Linux), with fallbacks to organisation-wide and system files turned off so that
// a value is either ours or missing. Sections are groups; every value is written as a string.
#include "services/Settings.h"

#include <memory>
#include <string>
#include <vector>

#include <QStringList>

class QSettings;

namespace vell {

class TSettingsStore {
public:
    explicit TSettingsStore(const char* application = SettingsApplication);
    // Writes pending changes (through a temporary file renamed over the store).
    ~TSettingsStore();
    TSettingsStore(const TSettingsStore&) = delete;
    TSettingsStore& operator=(const TSettingsStore&) = delete;

    // The store's file exists (an empty key counts as existing).
    bool Exists() const;
    // The same for the store of application, asked without opening it.
    static bool Exists(const char* application);
    std::string FileName() const;

    // A missing value reads as the default; so does an integer whose text is not a whole number.
    std::string ReadString(const std::string& section, const std::string& ident,
                           const std::string& defaultValue) const;
    int32_t ReadInteger(const std::string& section, const std::string& ident, int32_t defaultValue) const;
    // An integer whose default is 0 or 1; true when not 0.
    bool ReadBool(const std::string& section, const std::string& ident, bool defaultValue) const;
    // Hexadecimal text; empty when missing or not hexadecimal.
    std::vector<uint8_t> ReadBinary(const std::string& section, const std::string& ident) const;
    bool ValueExists(const std::string& section, const std::string& ident) const;

    void WriteString(const std::string& section, const std::string& ident, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& ident, int32_t value);
    void WriteBool(const std::string& section, const std::string& ident, bool value);
    void WriteBinary(const std::string& section, const std::string& ident, const std::vector<uint8_t>& value);
    // Removes the section with its values and subkeys.
    void EraseSection(const std::string& section);
    // Removes one value; nothing when it is missing.
    void DeleteValue(const std::string& section, const std::string& ident);

    // Names of the values and of the subkeys directly under path ("" for the key itself).
    std::vector<std::string> ValueNames(const std::string& path) const;
    std::vector<std::string> SubkeyNames(const std::string& path) const;
    // Copies one value unconverted; false (nothing written) for a type the store does not carry over.
    bool CopyValueFrom(const TSettingsStore& source, const std::string& sourceName,
                       const std::string& destName);

    // Writes pending changes now.
    void Flush();

private:
    std::vector<std::string> ChildNames(const std::string& path,
                                        QStringList (QSettings::*children)() const) const;

    std::unique_ptr<QSettings> FSettings;
};

} // namespace vell
