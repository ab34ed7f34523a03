// The restore's gate: a state chunk reaches the framework's XML reader only as
// well-formed UTF-8 that is one well-formed XML document.
#include "StateChunk.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

namespace tamsel::state
{
namespace
{
// The check behind isWellFormedXml(): an optional
// declaration, comments and processing instructions, and one root element whose
// tags nest and match, whose attributes are quoted and not repeated, and whose
// references are the five predefined ones or numeric. The framework's reader is
// lenient and, on some broken input, never returns; it only ever sees text that
// passes here. Nesting deeper than 512 elements is refused as well, and so is a
// processing instruction inside an element: the framework's reader steps back over
// one that is followed by text and reads it again, for ever. Nothing writes them
// there; the XML declaration and instructions around the root element are fine.
class XmlChecker
{
public:
    XmlChecker (const char* text, int length) : p (text), end (text + length) {}

    bool document()
    {
        if (startsWith ("<?xml") && ! pi())
            return false;
        misc();
        if (! element (0))
            return false;
        misc();
        return p == end;
    }

private:
    const char* p;
    const char* const end;

    bool startsWith (const char* s) const
    {
        const auto n = (std::ptrdiff_t) std::strlen (s);
        return end - p >= n && std::memcmp (p, s, (size_t) n) == 0;
    }
    bool skipPast (const char* terminator)
    {
        for (; p < end; ++p)
            if (startsWith (terminator))
            {
                p += std::strlen (terminator);
                return true;
            }
        return false;
    }
    static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isNameStart (char c)
    {
        const auto u = (unsigned char) c;
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
    }
    static bool isNameChar (char c) { return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
    void spaces() { while (p < end && isSpace (*p)) ++p; }

    bool name (std::string_view& out)
    {
        const char* start = p;
        if (p >= end || ! isNameStart (*p))
            return false;
        while (p < end && isNameChar (*p))
            ++p;
        out = std::string_view (start, (size_t) (p - start));
        return true;
    }
    bool pi() { p += 2; std::string_view target; return name (target) && skipPast ("?>"); }
    bool comment() { p += 4; return skipPast ("-->"); }
    void misc()
    {
        for (;;)
        {
            spaces();
            if (startsWith ("<!--")) { if (! comment()) return; }
            else if (startsWith ("<?")) { if (! pi()) return; }
            else return;
        }
    }
    bool reference()
    {
        ++p;   // '&'
        if (p < end && *p == '#')
        {
            ++p;
            const bool hex = p < end && *p == 'x';
            if (hex)
                ++p;
            const char* digits = p;
            while (p < end && (std::isdigit ((unsigned char) *p) || (hex && std::isxdigit ((unsigned char) *p))))
                ++p;
            if (p == digits || p >= end || *p != ';')
                return false;
            ++p;
            return true;
        }
        std::string_view entity;
        if (! name (entity) || p >= end || *p != ';')
            return false;
        ++p;
        return entity == "amp" || entity == "lt" || entity == "gt" || entity == "quot" || entity == "apos";
    }
    bool attributeValue()
    {
        if (p >= end || (*p != '"' && *p != '\''))
            return false;
        const char quote = *p++;
        while (p < end && *p != quote)
        {
            if (*p == '<')
                return false;
            if (*p == '&') { if (! reference()) return false; }
            else ++p;
        }
        if (p >= end)
            return false;
        ++p;
        return true;
    }
    bool element (int depth)
    {
        if (depth > 512 || p >= end || *p != '<')
            return false;
        ++p;
        std::string_view tag;
        if (! name (tag))
            return false;

        std::vector<std::string_view> seen;
        for (;;)
        {
            const char* before = p;
            spaces();
            if (startsWith ("/>")) { p += 2; return true; }
            if (p < end && *p == '>') { ++p; break; }
            std::string_view attribute;
            if (p == before || ! name (attribute))
                return false;
            if (std::find (seen.begin(), seen.end(), attribute) != seen.end())
                return false;
            seen.push_back (attribute);
            spaces();
            if (p >= end || *p != '=')
                return false;
            ++p;
            spaces();
            if (! attributeValue())
                return false;
        }

        for (;;)   // content
        {
            if (p >= end)
                return false;
            if (startsWith ("</"))
            {
                p += 2;
                std::string_view closing;
                if (! name (closing) || closing != tag)
                    return false;
                spaces();
                if (p >= end || *p != '>')
                    return false;
                ++p;
                return true;
            }
            if (startsWith ("<!--")) { if (! comment()) return false; }
            else if (startsWith ("<![CDATA[")) { p += 9; if (! skipPast ("]]>")) return false; }
            else if (startsWith ("<?")) return false;   // see below
            else if (*p == '<') { if (! element (depth + 1)) return false; }
            else if (*p == '&') { if (! reference()) return false; }
            else ++p;
        }
    }
};
} // namespace

bool isWellFormedUtf8 (const unsigned char* s, int n) noexcept
{
    for (int i = 0; i < n;)
    {
        const unsigned lead = s[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        int length;
        unsigned cp, smallest;
        if ((lead & 0xe0) == 0xc0)      { length = 2; cp = lead & 0x1f; smallest = 0x80; }
        else if ((lead & 0xf0) == 0xe0) { length = 3; cp = lead & 0x0f; smallest = 0x800; }
        else if ((lead & 0xf8) == 0xf0) { length = 4; cp = lead & 0x07; smallest = 0x10000; }
        else return false;
        if (length > n - i)
            return false;
        for (int k = 1; k < length; ++k)
        {
            if ((s[i + k] & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3fu);
        }
        if (cp < smallest || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

bool isWellFormedXml (const char* text, int length)
{
    return XmlChecker (text, length).document();
}

bool hasHugeExponent (const juce::String& text)
{
    const auto* c = text.toRawUTF8();
    for (; *c != 0; ++c)
    {
        if (*c != 'e' && *c != 'E')
            continue;
        const char* d = c + 1;
        if (*d == '+' || *d == '-')
            ++d;
        int digits = 0;
        while (*d >= '0' && *d <= '9')
        {
            ++digits;
            ++d;
        }
        if (digits >= 7)
            return true;
    }
    return false;
}

std::unique_ptr<juce::XmlElement> parseChunk (const void* data, int sizeInBytes)
{
    // The layout of copyXmlToBinary: magic "VC2!", a little-endian length, the text.
    if (data == nullptr || sizeInBytes <= 8)
        return nullptr;
    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != 0x21324356)
        return nullptr;
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0)
        return nullptr;

    // A length past the end is cut there, and a zero byte ends the text; text that
    // is not well-formed UTF-8 is not XML and is refused like any other.
    const auto* text = bytes + 8;
    const int available = std::min (length, sizeInBytes - 8);
    const int textLength = (int) (std::find (text, text + available, '\0') - text);
    if (! isWellFormedUtf8 (reinterpret_cast<const unsigned char*> (text), textLength))
        return nullptr;
    if (! isWellFormedXml (text, textLength))
        return nullptr;
    return juce::parseXML (juce::String::fromUTF8 (text, textLength));
}

} // namespace tamsel::state
