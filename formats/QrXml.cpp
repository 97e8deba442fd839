#include "formats/QrXml.h"

#include "platform/Stream.h"
#include "services/SysUtils.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

namespace vell {

namespace {

void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Scans an optional sign and decimal digits from 'from'; returns the position after the last digit,
// or 'from' when there is no digit. The magnitude saturates so long digit runs cannot overflow.
size_t ScanDecimal(std::string_view s, size_t from, int64_t& value) {
    size_t i = from;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    const size_t digitsStart = i;
    int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        if (v <= (int64_t{1} << 40)) v = v * 10 + (s[i] - '0');
    if (i == digitsStart) return from;
    value = negative ? -v : v;
    return i;
}

void AppendEscaped(std::string& out, const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<uint8_t>(s[i]);
        if (b >= 0x80) {
            const size_t len = static_cast<size_t>(MbCharLen(s, i));
            out.append(s, i, len);
            i += len;
            continue;
        }
        if (b >= 1 && b <= 31) {
            out += "&#";
            out += std::to_string(b);
            out += ';';
        } else if (b == '&') {
            out += "&amp;";
        } else if (b == '"') {
            out += "&quot;";
        } else if (b == '<') {
            out += "&lt;";
        } else if (b == '>') {
            out += "&gt;";
        } else {
            out += static_cast<char>(b);
        }
        ++i;
    }
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && static_cast<uint8_t>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<uint8_t>(s.back()) <= ' ')
        s.remove_suffix(1);
    return s;
}

// Splits the input into tag, text and declaration tokens one at a time; comments are dropped. The
// bytes that matter (< > quotes and the comment's end) are all ASCII, which no UTF-8 sequence holds, not
// even a broken one, so the scan looks for them with the library's searches instead of stepping through
// every byte: a header of many thousand frames costs little even where every step is instrumented.
class TQrXmlTokenizer {
public:
    explicit TQrXmlTokenizer(std::string_view input) : FText(input) {}

    bool Next(std::string_view& token) {
        const char* const base = FText.data();
        const size_t n = FText.size();
        while (FPos < n) {
            const char* const from = base + FPos;
            const size_t left = n - FPos;
            if (FState == sOutside) {
                const auto* open = static_cast<const char*>(std::memchr(from, '<', left));
                if (open == nullptr) {
                    FPos = n;
                    break;
                }
                FPos = static_cast<size_t>(open - base);
                const bool emit = FRunOpen && FPos > FRunStart;
                const size_t runStart = FRunStart;
                const size_t runEnd = FPos;
                FRunOpen = false;
                FState = FText.compare(FPos, 4, "<!--") == 0 ? sInComment : sInTag;
                FTagStart = FPos;
                ++FPos;
                if (emit) {
                    token = FText.substr(runStart, runEnd - runStart);
                    return true;
                }
            } else if (FState == sInComment) {
                const auto* close = static_cast<const char*>(::memmem(from, left, "-->", 3));
                if (close == nullptr) {
                    FPos = n;
                    break;
                }
                FState = sOutside;
                FPos = static_cast<size_t>(close - base) + 3;
                OpenRun(FPos);
            } else {
                // In a tag: its end, unless a quoted value comes first.
                const char* p = from;
                const char* const stop = base + n;
                while (p < stop && *p != '>' && *p != '"' && *p != '\'')
                    ++p;
                if (p == stop) {
                    FPos = n;
                    break;
                }
                if (*p == '>') {
                    FPos = static_cast<size_t>(p - base);
                    token = FText.substr(FTagStart, FPos - FTagStart + 1);
                    FState = sOutside;
                    OpenRun(++FPos);
                    return true;
                }
                const auto* quoteEnd =
                    static_cast<const char*>(std::memchr(p + 1, *p, static_cast<size_t>(stop - p - 1)));
                if (quoteEnd == nullptr) {
                    FPos = n;
                    break;
                }
                FPos = static_cast<size_t>(quoteEnd - base) + 1;
            }
        }
        // An open text run ends the input (possibly empty); an unterminated tag or comment is dropped.
        if (FRunOpen) {
            FRunOpen = false;
            token = FText.substr(FRunStart);
            return true;
        }
        return false;
    }

private:
    enum TState { sOutside, sInTag, sInComment };
    std::string_view FText;
    size_t FPos = 0;
    TState FState = sOutside;
    bool FRunOpen = false; // text before the first tag is never collected
    size_t FRunStart = 0;
    size_t FTagStart = 0;

    void OpenRun(size_t at) {
        FRunOpen = true;
        FRunStart = at;
    }
};

bool IsElementTag(std::string_view token) {
    return token.size() >= 2 && token[0] == '<' && token[1] != '?';
}
bool IsClosingTag(std::string_view tag) {
    return tag[1] == '/';
}
bool HasContent(std::string_view tag) {
    return tag[1] != '/' && tag[tag.size() - 2] != '/';
}

// One element tag: its name, and its attribute pairs read one at a time (a tag keeps no list of them).
struct TQrXmlTag {
    std::string_view Name;
    std::string_view Rest; // the attribute text

    explicit TQrXmlTag(std::string_view raw) {
        const size_t start = raw[1] == '/' ? 2 : 1;
        size_t stop = raw.find_first_of("/> ", 2);
        if (stop == std::string_view::npos) stop = raw.size() - 1;
        Name = stop > start ? Trim(raw.substr(start, stop - start)) : std::string_view();
        if (raw[stop] == ' ') Rest = raw.substr(stop + 1, raw.size() - 1 - (stop + 1));
    }

    // Calls onValue(name, value) for each pair, the value still escaped; a name whose value never
    // closes gets an empty value.
    template <class F> void ForEachValue(F onValue) const {
        // Pointers, not indexes: in an instrumented build every call on a view costs.
        const char* p = Rest.data();
        const char* const end = p + Rest.size();
        while (p < end) {
            while (p < end && *p == ' ')
                ++p;
            if (p == end) return;
            const auto* equals = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(end - p)));
            if (equals == nullptr) return;
            const std::string_view name = Trim(std::string_view(p, static_cast<size_t>(equals - p)));
            p = equals + 1;
            while (p < end && *p != '"' && *p != '\'')
                ++p;
            if (p == end) {
                onValue(name, std::string_view());
                return;
            }
            const char quote = *p++;
            const auto* close = static_cast<const char*>(std::memchr(p, quote, static_cast<size_t>(end - p)));
            if (close == nullptr) {
                onValue(name, std::string_view());
                return;
            }
            onValue(name, std::string_view(p, static_cast<size_t>(close - p)));
            p = close + 1;
        }
    }
};

bool HasAmpersand(std::string_view s) {
    return !s.empty() && std::memchr(s.data(), '&', s.size()) != nullptr;
}

std::string ReadWholeStream(TStream& stream) {
    std::string s;
    const int64_t remaining = stream.GetSize() - stream.GetPosition();
    if (remaining <= 0) return s;
    s.resize(static_cast<size_t>(remaining));
    int64_t got = 0;
    while (got < remaining) {
        const int64_t r = stream.Read(s.data() + got, remaining - got);
        if (r <= 0) break;
        got += r;
    }
    s.resize(static_cast<size_t>(got));
    return s;
}

} // namespace

// Builds a tree from tokens with an explicit stack of open elements, so hostile nesting costs no
// native stack; at MaxXmlDepth it stops as if the input ended there.
class TQrXmlBuilder {
public:
    static void Build(TQrXmlElement& root, std::string_view input) {
        TQrXmlTokenizer tokens(input);
        std::string_view token;
        bool found = false;
        while (!found && tokens.Next(token))
            found = IsElementTag(token);
        if (!found) return;
        root.Name = TakeTag(root, token);
        if (!HasContent(token)) return;
        std::vector<TQrXmlElement*> open{&root};
        while (!open.empty() && tokens.Next(token)) {
            TQrXmlElement* current = open.back();
            if (!IsElementTag(token)) {
                if (!HasAmpersand(token))
                    current->Text.append(token);
                else
                    current->Text += UnescapeXmlText(std::string(token));
                continue;
            }
            if (IsClosingTag(token) && SameText(TQrXmlTag(token).Name, current->Name)) {
                Complete(*current);
                open.pop_back();
                continue;
            }
            if (static_cast<int32_t>(open.size()) >= MaxXmlDepth) break;
            TQrXmlElement* child = current->AddChild(std::string());
            child->Name = TakeTag(*child, token);
            if (HasContent(token)) open.push_back(child);
        }
        for (TQrXmlElement* e : open)
            Complete(*e);
    }

private:
    // Stores the tag's attributes in order (a repeated name keeps its first place and its last value)
    // and returns the tag's name. A tag with many attributes gets an index so that it stays linear.
    static std::string TakeTag(TQrXmlElement& element, std::string_view raw) {
        const TQrXmlTag tag(raw);
        std::unordered_map<std::string, size_t> index;
        bool indexed = false;
        tag.ForEachValue([&](std::string_view rawName, std::string_view rawValue) {
            const std::string name(rawName);
            std::string value = !HasAmpersand(rawValue)
                                    ? std::string(rawValue)
                                    : UnescapeXmlText(std::string(rawValue));
            if (!indexed && element.FAttrs.size() >= 16) {
                for (size_t i = 0; i < element.FAttrs.size(); ++i)
                    index.emplace(LowerCaseName(element.FAttrs[i]->Name), i);
                indexed = true;
            }
            int64_t at = -1;
            if (indexed) {
                const auto [it, added] = index.emplace(LowerCaseName(name), element.FAttrs.size());
                at = added ? -1 : static_cast<int64_t>(it->second);
            } else {
                at = element.IndexOfAttr(name);
            }
            if (at < 0)
                element.FAttrs.push_back(std::make_unique<TQrXmlValue>(name, std::move(value)));
            else
                element.FAttrs[static_cast<size_t>(at)]->Value = std::move(value);
        });
        return std::string(tag.Name);
    }

    // Line breaks and indentation between children are not content.
    static void Complete(TQrXmlElement& element) {
        if (element.ChildCount() > 0) element.Text.clear();
    }
};

std::string EscapeXmlText(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    AppendEscaped(out, s);
    return out;
}

std::string UnescapeXmlText(const std::string& s) {
    if (s.find('&') == std::string::npos) return s;
    // Numeric references first; the inserted bytes are not scanned again.
    std::string refs;
    refs.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '&' && i + 1 < s.size() && s[i + 1] == '#') {
            int64_t value = 0;
            const size_t end = ScanDecimal(s, i + 2, value);
            // A code point of the plane that UTF-8 spells in up to three bytes; surrogates name no
            // character and stay as written.
            if (end > i + 2 && end < s.size() && s[end] == ';' && value >= 1 && value <= 65535 &&
                !(value >= 0xD800 && value <= 0xDFFF)) {
                AppendUtf8(refs, static_cast<uint32_t>(value));
                i = end + 1;
                continue;
            }
        }
        refs += s[i++];
    }
    // Then the four entities, &amp; last so that an escaped ampersand never starts a new entity. The
    // four can neither overlap nor be formed by an earlier replacement, so one pass does all four.
    static constexpr struct {
        std::string_view Entity;
        char Byte;
    } entities[] = {{"&gt;", '>'}, {"&lt;", '<'}, {"&quot;", '"'}, {"&amp;", '&'}};
    std::string out;
    out.reserve(refs.size());
    for (size_t i = 0; i < refs.size();) {
        bool replaced = false;
        if (refs[i] == '&')
            for (const auto& e : entities)
                if (refs.compare(i, e.Entity.size(), e.Entity) == 0) {
                    out += e.Byte;
                    i += e.Entity.size();
                    replaced = true;
                    break;
                }
        if (!replaced) out += refs[i++];
    }
    return out;
}

TQrXmlElement::~TQrXmlElement() {
    while (!FChildren.empty())
        FChildren.pop_back();
}

int32_t TQrXmlElement::Depth() const {
    int32_t d = 0;
    for (const TQrXmlElement* p = FParent; p; p = p->FParent)
        ++d;
    return d;
}

void TQrXmlElement::Clear() {
    while (!FChildren.empty())
        FChildren.pop_back();
    FAttrs.clear();
    Name.clear();
    Text.clear();
}

TQrXmlElement* TQrXmlElement::GetChild(int32_t index) const {
    return index >= 0 && index < ChildCount() ? FChildren[static_cast<size_t>(index)].get() : nullptr;
}

TQrXmlElement* TQrXmlElement::AddChild(const std::string& name) {
    auto child = std::make_unique<TQrXmlElement>();
    child->Name = name;
    child->FParent = this;
    FChildren.push_back(std::move(child));
    return FChildren.back().get();
}

TQrXmlElement* TQrXmlElement::AddTextChild(const std::string& name, const std::string& text) {
    TQrXmlElement* child = AddChild(name);
    child->Text = text;
    return child;
}

int32_t TQrXmlElement::IndexOfChild(const std::string& name) const {
    for (size_t i = 0; i < FChildren.size(); ++i)
        if (FChildren[i]->NameIs(name)) return static_cast<int32_t>(i);
    return -1;
}

TQrXmlElement* TQrXmlElement::FindChild(const std::string& name) const {
    return GetChild(IndexOfChild(name));
}

std::string TQrXmlElement::GetChildText(const std::string& name, const std::string& defaultText) const {
    const TQrXmlElement* child = FindChild(name);
    return child ? child->Text : defaultText;
}

bool TQrXmlElement::NameIs(const std::string& name) const {
    return SameText(Name, name);
}

TQrXmlValue* TQrXmlElement::GetAttrItem(int32_t index) const {
    return index >= 0 && index < AttrCount() ? FAttrs[static_cast<size_t>(index)].get() : nullptr;
}

int32_t TQrXmlElement::IndexOfAttr(const std::string& name) const {
    for (size_t i = 0; i < FAttrs.size(); ++i)
        if (SameText(FAttrs[i]->Name, name)) return static_cast<int32_t>(i);
    return -1;
}

int32_t TQrXmlElement::SetAttr(const std::string& name, const std::string& value) {
    const int32_t i = IndexOfAttr(name);
    if (i >= 0) {
        FAttrs[static_cast<size_t>(i)]->Value = value;
        return i;
    }
    FAttrs.push_back(std::make_unique<TQrXmlValue>(name, value));
    return AttrCount() - 1;
}

int32_t TQrXmlElement::SetIntAttr(const std::string& name, int32_t value) {
    return SetAttr(name, std::to_string(value));
}

int32_t TQrXmlElement::SetBoolAttr(const std::string& name, uint8_t value) {
    return SetAttr(name, std::to_string(value));
}

std::string TQrXmlElement::GetAttr(const std::string& name, const std::string& defaultValue) const {
    const TQrXmlValue* attr = GetAttrItem(IndexOfAttr(name));
    return attr ? attr->Value : defaultValue;
}

int32_t TQrXmlElement::GetIntAttr(const std::string& name, int32_t defaultValue) const {
    const TQrXmlValue* attr = GetAttrItem(IndexOfAttr(name));
    if (!attr) return defaultValue;
    int64_t value = 0;
    const std::string& s = attr->Value;
    if (s.empty() || ScanDecimal(s, 0, value) != s.size() || value < INT32_MIN || value > INT32_MAX)
        return defaultValue;
    return static_cast<int32_t>(value);
}

bool TQrXmlElement::GetBoolAttr(const std::string& name, bool defaultValue) const {
    const TQrXmlValue* attr = GetAttrItem(IndexOfAttr(name));
    return attr ? attr->Value == "1" : defaultValue;
}

void TQrXmlElement::WriteTo(std::string& out, int32_t depth) const {
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    out += indent;
    out += '<';
    out += Name;
    for (const auto& attr : FAttrs) {
        out += ' ';
        out += attr->Name;
        out += "=\"";
        AppendEscaped(out, attr->Value);
        out += '"';
    }
    const bool hasBody = !Text.empty() || !FChildren.empty();
    out += hasBody ? ">" : " />";
    AppendEscaped(out, Text);
    if (!FChildren.empty()) {
        out += "\r\n";
        for (const auto& child : FChildren)
            child->WriteTo(out, depth + 1);
        out += indent;
    }
    if (hasBody) {
        out += "</";
        out += Name;
        out += '>';
    }
    out += "\r\n";
}

void TQrXmlElement::SaveToStream(TStream& stream) const {
    std::string out;
    WriteTo(out, Depth());
    stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

void TQrXmlElement::LoadFromStream(TStream& stream) {
    Clear();
    const std::string input = ReadWholeStream(stream);
    TQrXmlBuilder::Build(*this, input);
}

} // namespace vell
