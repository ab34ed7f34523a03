/*
 * Feeds small hand-made byte strings to the tamsel::state functions and checks which ones they
 * accept. Three tests are tables of rows that try the UTF-8, XML and exponent checks one at a
 * time. The last builds whole chunks, a four-byte magic, a length and the text, and runs them
 * through parseChunk, where a refusal shows as null. The tests share no state, so they can run in
 * any order.
 */
#include "StateChunk.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
bool utf8 (const std::string& s) { return tamsel::state::isWellFormedUtf8 (reinterpret_cast<const unsigned char*> (s.data()), (int) s.size()); }
bool xml (const std::string& s) { return tamsel::state::isWellFormedXml (s.data(), (int) s.size()); }

// The text has depth nested elements and nothing else, so nested (2) gives <e><e></e></e>.
std::string nested (int depth)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<e>";
    for (int i = 0; i < depth; ++i)
        s += "</e>";
    return s;
}

// The length is written as given and never compared with the text, so a test can make the header
// lie. It is stored little-endian on any host, and the text gets no terminating zero unless the
// caller puts one in.
juce::MemoryBlock chunk (const char* magic, int length, const std::string& text)
{
    juce::MemoryBlock m;
    m.append (magic, 4);
    const auto le = juce::ByteOrder::swapIfBigEndian ((juce::uint32) length);
    m.append (&le, 4);
    m.append (text.data(), text.size());
    return m;
}
} // namespace

TEST (StateChunk, Utf8AsRfc3629DefinesIt)
{
    // The edge rows sit on either side of a limit: ED 9F BF is U+D7FF and EE 80 80 is U+E000, with
    // the surrogates between them. C1 BF would decode to 0x7F, which fits in one byte, hence
    // overlong. The literal "\xc3" "A" is split because A is a hex digit and would otherwise join
    // the escape.
    const struct { const char* name; std::string bytes; bool wellFormed; } rows[] = {
        { "ASCII", "PARAMS", true },
        { "empty", "", true },
        { "two bytes", "\xc3\xa9", true },
        { "three bytes", "\xe2\x82\xac", true },
        { "four bytes", "\xf0\x9d\x84\x9e", true },
        { "just below the surrogates", "\xed\x9f\xbf", true },
        { "just above the surrogates", "\xee\x80\x80", true },
        { "the last code point", "\xf4\x8f\xbf\xbf", true },
        { "a stray continuation byte", "a\x80", false },
        { "a lead byte at the end", "a\xc3", false },
        { "a sequence cut short", "\xe2\x82", false },
        { "a lead byte before ASCII", "\xc3" "A", false },
        { "overlong two bytes (NUL)", std::string ("\xc0\x80", 2), false },
        { "overlong two bytes", "\xc1\xbf", false },
        { "overlong three bytes", "\xe0\x80\x80", false },
        { "overlong four bytes", "\xf0\x80\x80\x80", false },
        { "a high surrogate", "\xed\xa0\x80", false },
        { "a low surrogate", "\xed\xbf\xbf", false },
        { "above U+10FFFF", "\xf4\x90\x80\x80", false },
        { "a five-byte lead", "\xf8\x88\x80\x80\x80", false },
        { "0xff", "\xff", false },
    };
    for (const auto& r : rows)
        EXPECT_EQ (utf8 (r.bytes), r.wellFormed) << r.name;
}

TEST (StateChunk, OneWellFormedXmlDocument)
{
    // Two rows are narrower than XML itself: nesting stops at 513 elements, and a processing
    // instruction is accepted around the root but not inside it.
    const struct { const char* name; std::string text; bool wellFormed; } rows[] = {
        { "an empty root", "<PARAMS/>", true },
        { "the saved form", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PARAMS uiWidth=\"640\"><PARAM id=\"heat\" value=\"50.0\"/></PARAMS>", true },
        { "comments and instructions around the root", "<!-- a --><?pi x?>\n<a/>\n<!-- b --><?pi y?>", true },
        { "references, both quotes, CDATA, a comment inside", "<a b='1' c=\"&amp;&lt;&#65;&#x41;\">t&gt;<![CDATA[<x>]]><!-- c --><d/></a>", true },
        { "513 elements deep", nested (513), true },
        { "514 elements deep", nested (514), false },
        { "nothing", "", false },
        { "text only", "not xml", false },
        { "two roots", "<a/><a/>", false },
        { "an unclosed root", "<a><b/>", false },
        { "mismatched tags", "<a><b></c></a>", false },
        { "a repeated attribute", "<a v=\"1\" v=\"2\"/>", false },
        { "an unquoted attribute", "<a v=1/>", false },
        { "a '<' in an attribute", "<a v=\"<\"/>", false },
        { "attributes without space", "<a v=\"1\"w=\"2\"/>", false },
        { "an unknown entity", "<a>&nbsp;</a>", false },
        { "a reference without ';'", "<a>&amp</a>", false },
        { "a numeric reference without digits", "<a>&#;</a>", false },
        { "an instruction inside the root", "<a><?pi x?>text</a>", false },
        { "an unclosed comment before the root", "<!-- <a/>", false },
        { "an unclosed CDATA", "<a><![CDATA[x</a>", false },
        { "text after the root", "<a/>x", false },
        { "a declaration cut short", "<?xml version=\"1.0\"", false },
    };
    for (const auto& r : rows)
        EXPECT_EQ (xml (r.text), r.wellFormed) << r.name;
}

TEST (StateChunk, HugeExponentsAreSeen)
{
    // The rows turn on the number of exponent digits, not on the value: six pass, seven count as
    // huge, and leading zeros count too, so 3e-0000001 is huge. No number is needed before the e,
    // as the last row shows.
    const struct { const char* text; bool huge; } rows[] = {
        { "50.0", false }, { "1e30", false }, { "1e999999", false }, { "-2.5E-45", false }, { "e", false },
        { "1e1000000", true }, { "1E+30095367432", true }, { "3e-0000001", true }, { "x e1234567 y", true },
    };
    for (const auto& r : rows)
        EXPECT_EQ (tamsel::state::hasHugeExponent (r.text), r.huge) << r.text;
}

TEST (StateChunk, ChunkLayout)
{
    const std::string text = "<PARAMS><PARAM id=\"heat\" value=\"50\"/></PARAMS>";
    const auto parsed = [] (const juce::MemoryBlock& m) { return tamsel::state::parseChunk (m.getData(), (int) m.getSize()); };

    // The length counts the closing zero. The chunk is a temporary that is gone after this
    // statement, so the parsed element must not point into its bytes.
    const auto good = parsed (chunk ("VC2!", (int) text.size() + 1, text + '\0'));
    // A fatal assertion, because the next lines dereference the result.
    ASSERT_NE (good, nullptr);
    EXPECT_TRUE (good->hasTagName ("PARAMS"));
    EXPECT_EQ (good->getChildByName ("PARAM")->getStringAttribute ("value"), "50");

    // A length past the end is cut there; a zero byte ends the text early.
    EXPECT_NE (parsed (chunk ("VC2!", 100000, text)), nullptr);
    // The text has 46 characters, and the zero and "garbage" add 8, so the length of 54 covers it
    // all and only the zero byte can end the text before the garbage.
    EXPECT_NE (parsed (chunk ("VC2!", (int) text.size() + 8, text + '\0' + "garbage")), nullptr);
    // Cut inside the root by the length, by the end, or by a zero byte: refused.
    EXPECT_EQ (parsed (chunk ("VC2!", 20, text)), nullptr);
    // The length is the full 46 here; the zero replaces the character at index 20, inside the word
    // heat, so it alone cuts the root short.
    EXPECT_EQ (parsed (chunk ("VC2!", (int) text.size(), text.substr (0, 20) + '\0' + text.substr (21))), nullptr);

    EXPECT_EQ (parsed (chunk ("VC3!", (int) text.size(), text)), nullptr);
    EXPECT_EQ (parsed (chunk ("VC2!", 0, text)), nullptr);
    // Stored as 32 bits, -5 is 0xFFFFFFFB. Read as unsigned it would be one more length past the
    // end, which is accepted above, so the sign has to be noticed.
    EXPECT_EQ (parsed (chunk ("VC2!", -5, text)), nullptr);
    EXPECT_EQ (parsed (chunk ("VC2!", 4, "")), nullptr);   // header only
    EXPECT_EQ (tamsel::state::parseChunk (nullptr, 100), nullptr);
    // Magic and a little-endian length of 1, with no text byte behind them.
    const char eight[8] = { 'V', 'C', '2', '!', 1, 0, 0, 0 };
    EXPECT_EQ (tamsel::state::parseChunk (eight, 8), nullptr);
}
