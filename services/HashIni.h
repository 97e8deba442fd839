#pragma once
// INI files with hashed key lookups: the language files, the layer clipboard text, the version check
// and the data files of the dialogs (presets, pop-up menu). Each section keeps its keys in a collection
// with 256 buckets; keys compare without regard to ASCII case, section names too unless the file asks
// for exact names. Nothing is trimmed, later duplicate keys win, repeated sections are kept (lookups
// reach the first).
//
// A name or value that one line cannot hold as it stands (a line break or another control character,
// a key with '=' or a leading ';' or '[') is written in a quoted form: "..." with \\, \" and \xHH escapes
// and at least one escape. Text that needs none of that is written unchanged, so such files stay
// readable by older builds, and text read from them is never mistaken for the quoted form.
#include "platform/Stream.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vell {

class THashCollection;

// Bucket of a name: low byte of (length shl 4) + (for 2 or more bytes: the second-to-last byte + the
// first byte), all of the lower-cased name.
uint8_t HashName(std::string_view name);

// A named item kept in one bucket chain of its collection.
class THashCollectionItem {
public:
    THashCollectionItem() = default;
    virtual ~THashCollectionItem() = default;
    THashCollectionItem(const THashCollectionItem&) = delete;
    THashCollectionItem& operator=(const THashCollectionItem&) = delete;

    const std::string& GetName() const { return FName; }
    // Relinks the item into the bucket of the new name (nothing when unchanged, case-sensitively).
    virtual void SetName(const std::string& name);
    int GetIndex() const { return FIndex; }
    // Moves the item to position index of its collection; every item the move shifts is renumbered.
    void SetIndex(int index);
    virtual void Assign(const THashCollectionItem& source) { SetName(source.FName); }
    virtual std::string GetDisplayName() const;
    THashCollection* GetCollection() const { return FCollection; }
    uint8_t GetBucket() const { return FBucket; }

protected:
    virtual void AddToBucket();

private:
    friend class THashCollection;
    void Unlink();

    THashCollection* FCollection = nullptr;
    uint8_t FBucket = 0;
    int FIndex = 0;
    std::string FName;
    THashCollectionItem* FPrev = nullptr;
    THashCollectionItem* FNext = nullptr;
};

// Owns its items, in order, and 256 bucket chains over them.
class THashCollection {
public:
    THashCollection();
    virtual ~THashCollection();
    THashCollection(const THashCollection&) = delete;
    THashCollection& operator=(const THashCollection&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    // Raises EListError for an index outside 0..Count-1.
    THashCollectionItem& GetItem(int index) const;
    // Appends a new item with an empty name (linked into that name's bucket).
    THashCollectionItem& Add();
    void Delete(int index);
    void Clear();
    // Stored index of the most recently linked item whose name equals name (ASCII case-insensitive);
    // -1 when none.
    virtual int IndexOf(std::string_view name) const;

protected:
    // The item class of the collection.
    virtual std::unique_ptr<THashCollectionItem> NewItem();

private:
    friend class THashCollectionItem;
    void MoveItem(int from, int to);

    std::vector<std::unique_ptr<THashCollectionItem>> FItems;
    std::array<THashCollectionItem*, 256> FBuckets{};
};

// One key of a section.
class THashIniSecItem : public THashCollectionItem {
public:
    std::string Value;
    void Assign(const THashCollectionItem& source) override;
};

class THashIniFile;

// Name and value text as one INI line holds it (see above). isKey also quotes '=' and a leading ';'
// or '['.
std::string EncodeIniText(std::string_view text, bool isKey = false);
// The quoted form decoded; any other text (also a malformed quoted form) as it stands.
std::string DecodeIniText(std::string_view text);

// One section: its keys in file order.
class THashIniSec : public THashCollection {
public:
    THashIniSec(THashIniFile* owner, std::string name) : FOwner(owner), FName(std::move(name)) {}

    const std::string& GetName() const { return FName; }
    THashIniFile* GetOwner() const { return FOwner; }
    THashIniSecItem& GetItem(int index) const;

    // Adds an item for every line that is not empty, does not begin with ';' and contains '=': the
    // text before the first '=' is the key, the rest the value. Quoted names and values are decoded
    // (values only when rawValues is false).
    void ParseLines(const std::vector<std::string>& lines, bool rawValues = false);
    void ParseLine(std::string_view line, bool rawValues = false);
    // nullptr when the key is missing.
    const THashIniSecItem* Find(std::string_view key) const;
    std::string ReadString(std::string_view key, const std::string& defaultValue) const;
    // Default when missing or not a whole number.
    int32_t ReadInteger(std::string_view key, int32_t defaultValue) const;
    // True when the value is not empty and not "0".
    bool ReadBool(std::string_view key, bool defaultValue) const;
    void WriteString(std::string_view key, const std::string& value);
    void WriteInteger(std::string_view key, int32_t value);
    void WriteBool(std::string_view key, bool value);
    // Appends "[name]" and a "key=value" line per item (repeated keys included), each name and value
    // encoded by EncodeIniText.
    void SaveToLines(std::vector<std::string>& lines) const;

protected:
    std::unique_ptr<THashCollectionItem> NewItem() override;

private:
    THashIniFile* FOwner;
    std::string FName;
};

struct THashIniOptions {
    // Sections are found by their exact, case-sensitive name: files whose section names are the
    // user's (presets), where "Red" and "red" are two entries. Off, the first section whose name
    // matches without regard to ASCII case is used, as the files written so far expect.
    bool ExactSectionNames = false;
    // Values are read and written as they stand, quoted form included: files that carry escapes of
    // their own (the language files). Only a value the line cannot hold is still written quoted.
    bool RawValues = false;
};

class THashIniFile {
public:
    // Loads the file when fileName is not empty and the file exists (read errors raise). An empty
    // name gives an object that lives in memory or on streams only.
    explicit THashIniFile(const std::string& fileName = {}, THashIniOptions options = {});
    // Loads only the first section named onlySection and stops reading there: the cheap way to read a
    // file's header section. Such an object is never written back.
    THashIniFile(const std::string& fileName, std::string_view onlySection, THashIniOptions options = {});
    // Writes the file back when dirty and named. A destructor cannot raise, so a failure is reported
    // with ShowMessageBox; callers that can act on it call UpdateFile first.
    virtual ~THashIniFile();
    THashIniFile(const THashIniFile&) = delete;
    THashIniFile& operator=(const THashIniFile&) = delete;

    const std::string& GetFileName() const { return FFileName; }
    const THashIniOptions& GetOptions() const { return FOptions; }
    bool GetDirty() const { return FDirty; }
    // Clears the dirty flag without writing, so the destructor leaves the file alone: for contents
    // that are only a cache the owner may lose when the file cannot be written.
    void ClearDirty() { FDirty = false; }
    // In strict mode ReadString raises EReadError for a missing section or key.
    bool GetStrict() const { return FStrict; }
    void SetStrict(bool strict) { FStrict = strict; }

    int Count() const { return static_cast<int>(FSections.size()); }
    // Raises EListError for an index outside 0..Count-1.
    THashIniSec& GetSection(int index) const;
    // Frees all sections and sets the dirty flag.
    void Clear();
    // Lines before the first header and sections with an empty name are dropped; every header opens a
    // new section, even when one of that name exists already.
    void ParseLines(const std::vector<std::string>& lines);
    void SaveToLines(std::vector<std::string>& lines) const;

    int IndexOfSection(std::string_view name) const;
    // nullptr when the section is missing.
    THashIniSec* FindSection(std::string_view name) const;

    std::string ReadString(std::string_view section, std::string_view key,
                           const std::string& defaultValue) const;
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const;
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
    // Create the section at the end when missing, write the key and set the dirty flag.
    void WriteString(std::string_view section, std::string_view key, const std::string& value);
    void WriteInteger(std::string_view section, std::string_view key, int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);
    bool ValueExists(std::string_view section, std::string_view key) const;

    // Writes every section to the file (CR LF lines, through a temporary file renamed over the
    // target) and clears the dirty flag. Raises on failure (the file and the dirty flag stay as they
    // were), or EFCreateError without a file name.
    void UpdateFile();
    // The same text to a stream, or read from the stream's position to its end and parsed (added to
    // the sections present; the dirty flag is untouched).
    void SaveToStream(TStream& stream) const;
    void LoadFromStream(TStream& stream);
    // The same for text already in memory.
    void LoadFromText(std::string_view text);

    // Append every section name in order / the key names of one section in item order.
    void ReadSections(std::vector<std::string>& list) const;
    void ReadSection(std::string_view section, std::vector<std::string>& list) const;

private:
    THashIniSec& AddSection(std::string name);
    THashIniSec& SectionForWrite(std::string_view section);
    bool SameSectionName(std::string_view a, std::string_view b) const;
    THashIniSec* AddParsedSection(std::string_view encodedName);

    std::string FFileName;
    THashIniOptions FOptions;
    bool FDirty = false;
    bool FStrict = false;
    bool FPartial = false;
    std::vector<std::unique_ptr<THashIniSec>> FSections;
};

// Splits text into lines at CR LF, LF or CR (a UTF-8 byte-order mark at the start is dropped).
std::vector<std::string> SplitTextLines(std::string_view text);

} // namespace vell
