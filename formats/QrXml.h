#pragma once
// A small XML element tree of our own: attributes and text, an indented writer and a tolerant reader.
// The native document header is built, written and read with it. All strings are UTF-8 bytes;
// nothing is converted between code pages.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vell {

class TStream;

// The reader stops building at this many levels of nesting (the loaded element is level 1): the
// header needs four, and a hostile file must not make the tree, its writer or its destructor recurse
// without bound.
constexpr int32_t MaxXmlDepth = 256;

// One attribute; the value is kept unescaped.
class TQrXmlValue {
public:
    TQrXmlValue(std::string name, std::string value) : Name(std::move(name)), Value(std::move(value)) {}
    std::string Name;
    std::string Value;
};

// One element; it owns its children and its attributes. Names compare with ASCII letters
// case-insensitive and every other byte exactly. Indexes are 0-based; lookups of missing items give
// nullptr, -1 or the default and never raise.
class TQrXmlElement {
public:
    TQrXmlElement() = default;
    ~TQrXmlElement();
    TQrXmlElement(const TQrXmlElement&) = delete;
    TQrXmlElement& operator=(const TQrXmlElement&) = delete;

    std::string Name;
    std::string Text; // the character content, unescaped

    // The element whose AddChild made this one; nullptr for a root.
    TQrXmlElement* GetParent() const { return FParent; }
    // Number of ancestors (0 for the root).
    int32_t Depth() const;

    // Frees all children and attributes and empties name and text.
    void Clear();

    int32_t ChildCount() const { return static_cast<int32_t>(FChildren.size()); }
    TQrXmlElement* GetChild(int32_t index) const;
    TQrXmlElement* AddChild(const std::string& name);
    TQrXmlElement* AddTextChild(const std::string& name, const std::string& text);
    int32_t IndexOfChild(const std::string& name) const;
    TQrXmlElement* FindChild(const std::string& name) const;
    std::string GetChildText(const std::string& name, const std::string& defaultText) const;
    bool NameIs(const std::string& name) const;

    int32_t AttrCount() const { return static_cast<int32_t>(FAttrs.size()); }
    TQrXmlValue* GetAttrItem(int32_t index) const;
    int32_t IndexOfAttr(const std::string& name) const;
    // Replaces the value of an attribute of that name (keeping the name's first spelling) or appends
    // a new one; returns its index.
    int32_t SetAttr(const std::string& name, const std::string& value);
    int32_t SetIntAttr(const std::string& name, int32_t value);
    // Writes the byte's decimal value, so a Boolean becomes "0" or "1".
    int32_t SetBoolAttr(const std::string& name, uint8_t value);
    std::string GetAttr(const std::string& name, const std::string& defaultValue) const;
    // The default when missing or not a decimal 32-bit integer (optional sign, nothing else).
    int32_t GetIntAttr(const std::string& name, int32_t defaultValue) const;
    // The default when missing; otherwise true exactly for "1".
    bool GetBoolAttr(const std::string& name, bool defaultValue) const;

    // Writes the element and its subtree as indented text (two blanks per level of Depth, CR LF line
    // ends, no declaration) at the stream's position.
    void SaveToStream(TStream& stream) const;
    // Clears the element and rebuilds it from the stream's content from its position to its end,
    // starting at the first element tag. Never raises on malformed text: it builds what it can.
    void LoadFromStream(TStream& stream);

private:
    std::vector<std::unique_ptr<TQrXmlElement>> FChildren;
    std::vector<std::unique_ptr<TQrXmlValue>> FAttrs;
    TQrXmlElement* FParent = nullptr;

    void WriteTo(std::string& out, int32_t depth) const;
    friend class TQrXmlBuilder;
};

// Bytes 1..31 as decimal references, & " < > as entities; everything else unchanged.
std::string EscapeXmlText(const std::string& s);
// Decimal references (1..65535, written as the UTF-8 of that code point), then &gt; &lt; &quot; and
// &amp; last.
std::string UnescapeXmlText(const std::string& s);

} // namespace vell
