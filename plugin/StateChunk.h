#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** The state chunk as hosts hand it back: the layout of copyXmlToBinary (magic
    "VC2!", a little-endian length, UTF-8 XML text), and the checks that let only
    text the framework's XML reader is safe with reach it. Pure functions; any thread. */
namespace tamsel::state
{
/** Well-formed UTF-8 as RFC 3629 defines it: no stray or missing continuation bytes,
    no overlong forms, no surrogates, nothing above U+10FFFF. The XML reader must never
    see anything else: a broken sequence makes it read past the text, and an overlong
    one round-trips into XML it cannot read back. */
bool isWellFormedUtf8 (const unsigned char* s, int n) noexcept;

/** One well-formed XML document, checked strictly: an optional declaration, comments
    and processing instructions, and one root element whose tags nest and match, whose
    attributes are quoted and not repeated, and whose references are the five
    predefined ones or numeric; at most 512 elements deep, and no processing
    instruction inside an element (the framework's reader can loop for ever on one). */
bool isWellFormedXml (const char* text, int length);

/** True for number text with an exponent of seven or more digits ("1e30095367432"),
    which would overflow the framework's number reader. */
bool hasHugeExponent (const juce::String& text);

/** Reads a chunk: null for every chunk the restore rejects (short, another magic, a
    length of zero or less, text that is not well-formed UTF-8 or XML). A length past
    the end is cut there, and a zero byte ends the text. */
std::unique_ptr<juce::XmlElement> parseChunk (const void* data, int sizeInBytes);
} // namespace tamsel::state
