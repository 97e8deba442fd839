#pragma once
// One settings key: the file the editor's earlier builds kept with Qt's settings class in its native
// form (an INI file, $XDG_CONFIG_HOME/<organisation>/<application>.conf), read and written in that same
// form and under that class's lock, so an editor built either way and a script run share it without
// losing each other's changes. Sections are groups; every value is written as a string.
#include "services/IniFormat.h"
#include "services/Settings.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vell {

class TSettingsStore {
public:
    explicit TSettingsStore(const char* application = SettingsApplication,
                            const char* organization = SettingsOrganization);
    // Writes pending changes (see Flush); a failure leaves the file as it was.
    ~TSettingsStore();
    TSettingsStore(const TSettingsStore&) = delete;
    TSettingsStore& operator=(const TSettingsStore&) = delete;

    // The store's file exists (an empty key counts as existing).
    bool Exists() const;
    // The same for the store of application, asked without opening it.
    static bool Exists(const char* application, const char* organization = SettingsOrganization);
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
    // Written only where the file holds no such value when the store writes (a value another program
    // wrote meanwhile stays); until then it reads as the file's value, or as this one when the file has none.
    void WriteIfMissing(const std::string& section, const std::string& ident, const std::string& value);
    // Removes the section with its values and subkeys ("" removes everything the store holds).
    void EraseSection(const std::string& section);
    // Removes one value; nothing when it is missing.
    void DeleteValue(const std::string& section, const std::string& ident);

    // Names of the values and of the subkeys directly under path ("" for the key itself).
    std::vector<std::string> ValueNames(const std::string& path) const;
    std::vector<std::string> SubkeyNames(const std::string& path) const;
    // Copies one value unconverted; false (nothing written) for a type the store does not carry over.
    bool CopyValueFrom(const TSettingsStore& source, const std::string& sourceName,
                       const std::string& destName);

    // Writes pending changes now: under the file's lock, the file is read again and only this store's
    // own writes and removals are applied to it, then it is replaced through a temporary file. Without
    // changes it only reads the file again; a file the changes leave as it is is not written. False when the file could not be read or written; the
    // changes then stay pending and readable here.
    bool Flush();

private:
    const ini::TValue* Find(const ini::TText& key) const;
    void Remove(const ini::TText& key);
    bool ReadFile(ini::TMap& map) const;
    bool WriteFile(const ini::TMap& map) const;
    std::vector<std::string> ChildNames(const std::string& path, bool groups) const;

    std::string FFileName;
    ini::TMap FOriginal;            // the file as last read
    ini::TMap FAdded;               // written since
    std::set<ini::TText> FRemoved;  // keys of the file removed since
    ini::TMap FIfMissing;           // written where the file has no value
};

} // namespace vell
