/*
 * Checks that plug-in state survives a save and restore, and that damaged chunks leave a processor
 * as it was. A chunk is a four-byte magic, a little-endian text length, XML on one line and a
 * closing zero byte; the helpers wrap text in that format or take it back out. Where a change must
 * show, a test first moves the processor off its defaults, then feeds it a chunk through
 * setStateInformation and compares parameter values, the uiWidth property or the bytes of a new
 * save. The last test puts stored seed files through the same restore.
 */
#include "TestHelpers.h"

using namespace tamsel::test;

namespace
{
const char* const allIds[] = { "heat", "glue", "puff", "input", "multiband", "advanced", "threshold",
                                "ratio", "attack", "release", "output", "bypass", "match" };

juce::MemoryBlock saveState (TamselProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

/** A chunk in the host format around raw text bytes, valid UTF-8 or not. */
juce::MemoryBlock chunkFromBytes (const std::string& bytes)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    // writeInt is little-endian, so the magic lands as 56 43 32 21, the byte order
    // FreshChunkLayout expects.
    out.writeInt (0x21324356);
    out.writeInt ((int) bytes.size());
    out.write (bytes.data(), bytes.size());
    out.writeByte (0);
    // The stream grows the block in larger steps than it writes. Flushing trims it to the bytes
    // written, so the returned size is exactly the text plus 9.
    out.flush();
    return block;
}

/** A chunk in the host format around any XML text. */
juce::MemoryBlock chunkFromText (const juce::String& xmlText)
{
    return chunkFromBytes (xmlText.toStdString());
}

juce::String xmlTextOf (const juce::MemoryBlock& chunk)
{
    // Skips the magic and length (8 bytes) and drops the closing zero: a 55-byte chunk holds 46
    // bytes of text. The chunk must have at least 9 bytes, or the length goes negative.
    return juce::String::fromUTF8 (static_cast<const char*> (chunk.getData()) + 8, (int) chunk.getSize() - 9);
}

/** Every parameter away from its default, and a width, so "unchanged" means something. */
void setNonDefaults (TamselProcessor& p)
{
    const std::pair<const char*, float> values[] = {
        { "heat", 41.0f }, { "glue", 12.5f }, { "puff", 77.0f }, { "input", 2.3f }, { "multiband", 1.0f },
        { "advanced", 1.0f }, { "threshold", -12.4f }, { "ratio", 6.0f }, { "attack", 3.0f },
        { "release", 250.0f }, { "output", -4.1f }, { "bypass", 1.0f }, { "match", 1.0f },
    };
    for (const auto& [id, v] : values)
        setParam (p, id, v);
    p.apvts.state.setProperty ("uiWidth", 777, nullptr);
}

struct Snapshot
{
    std::vector<float> values;
    juce::var uiWidth;
    // Values compare exactly, without a tolerance. juce::var compares a number with a string by
    // its text, so a width read from XML as "777" equals the int 777.
    bool operator== (const Snapshot& o) const { return values == o.values && uiWidth == o.uiWidth; }
};

Snapshot snapshot (TamselProcessor& p)
{
    Snapshot s;
    for (const char* id : allIds)
        s.values.push_back (getParam (p, id));
    s.uiWidth = p.apvts.state.getProperty ("uiWidth");
    return s;
}

// Alphabetical, the order in which a fresh save lists its children; allIds holds the same 13 IDs
// in another order.
const char* const sortedIds[] = { "advanced", "attack", "bypass", "glue", "heat", "input", "match",
                                  "multiband", "output", "puff", "ratio", "release", "threshold" };
} // namespace

TEST (State, FreshChunkLayout)
{
    TamselProcessor p;
    const auto chunk = saveState (p);
    const auto* bytes = static_cast<const juce::uint8*> (chunk.getData());

    ASSERT_GT (chunk.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) chunk.getSize() - 9);
    EXPECT_EQ (bytes[chunk.getSize() - 1], 0);

    const auto text = xmlTextOf (chunk);
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS>")) << text;

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PARAMS"));
    EXPECT_FALSE (xml->hasAttribute ("uiWidth"));
    // Fatal on a mismatch, because the loop below takes one of the 13 entries of sortedIds per
    // child.
    ASSERT_EQ (xml->getNumChildElements(), 13);
    int i = 0;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_TRUE (child->hasTagName ("PARAM"));
        EXPECT_EQ (child->getAttributeName (0), "id");
        EXPECT_EQ (child->getAttributeName (1), "value");
        EXPECT_EQ (child->getStringAttribute ("id"), sortedIds[i++]);
    }
    EXPECT_EQ (xml->getChildByAttribute ("id", "threshold")->getStringAttribute ("value"), "-30.0");
}

TEST (State, SaveRestoreSaveGivesIdenticalBytes)
{
    TamselProcessor a;
    const auto first = saveState (a);
    TamselProcessor b;
    b.setStateInformation (first.getData(), (int) first.getSize());
    // Comparing bytes also catches a changed child order, number format or extra attribute, which
    // equal parameter values would hide.
    EXPECT_EQ (saveState (b), first);

    // The same with settings and a width in the chunk.
    setNonDefaults (a);
    const auto second = saveState (a);
    TamselProcessor c;
    c.setStateInformation (second.getData(), (int) second.getSize());
    EXPECT_EQ (saveState (c), second);
    EXPECT_TRUE (snapshot (c) == snapshot (a));
}

TEST (State, BadChunksChangeNothing)
{
    const auto good = [] { TamselProcessor fresh; return saveState (fresh); }();

    auto withMagic = good;
    static_cast<char*> (withMagic.getData())[0] = 'X';
    auto zeroLength = good;
    juce::zeromem (static_cast<char*> (zeroLength.getData()) + 4, 4);
    auto negativeLength = good;
    // Byte 7 is the top byte of the little-endian length, so 0x80 sets the sign bit of the int.
    static_cast<juce::uint8*> (negativeLength.getData())[7] = 0x80;

    // The 8-byte row is a header with no text after it. The overlong row spells 'r' (0x72) as C1
    // B2: the payload bits 00001 and 110010 join to 1110010. Its literal is split after B2 because
    // the hex escape would otherwise swallow the A that follows.
    const struct { const char* name; juce::MemoryBlock chunk; } rows[] = {
        { "empty", juce::MemoryBlock() },
        { "8 bytes", juce::MemoryBlock (good.getData(), 8) },
        { "other magic", withMagic },
        { "length 0", zeroLength },
        { "negative length", negativeLength },
        { "empty text", chunkFromText ("") },
        { "not XML", chunkFromText ("this is not xml at all") },
        { "unclosed element", chunkFromText ("<PARAMS><PARAM id=\"heat\" value=\"50\"/>") },
        { "cut inside the root", juce::MemoryBlock (good.getData(), good.getSize() / 2) },
        // Lead bytes without continuation, an overlong 'r', a surrogate: not UTF-8, so not XML.
        { "broken UTF-8", chunkFromBytes ("<PARAMS><PARAM id=\"heat\" value=\"50\"/><PARAM " + std::string (40, '\xff') + "/></PARAMS>") },
        { "overlong UTF-8", chunkFromBytes ("<PARAMS><PA\xc1\xb2" "AM id=\"heat\" value=\"50\"/></PARAMS>") },
        // Well-formed XML only: the tree would read one copy of a repeated attribute and save the other.
        { "repeated attribute", chunkFromText ("<PARAMS><PARAM id=\"glue\" value=\"20\" value=\"75\"/></PARAMS>") },
        { "unquoted attribute", chunkFromText ("<PARAMS><PARAM id=\"glue\" value=20/></PARAMS>") },
        { "mismatched tags", chunkFromText ("<PARAMS><PARAM id=\"glue\" value=\"20\"></PARAMX></PARAMS>") },
        { "unknown entity", chunkFromText ("<PARAMS><PARAM id=\"glue\" value=\"&nbsp;\"/></PARAMS>") },
        { "two roots", chunkFromText ("<PARAMS/><PARAMS/>") },
        { "instruction inside the root", chunkFromText ("<PARAMS><PARAM id=\"glue\" value=\"20\"/><?pi x?>text</PARAMS>") },
        { "UTF-8 surrogate", chunkFromBytes ("<PARAMS><PARAM id=\"heat\" value=\"5\xed\xa0\x80\"/></PARAMS>") },
        { "random bytes", [] { juce::MemoryBlock m (300); juce::Random r (7); r.fillBitsRandomly (m.getData(), m.getSize()); return m; }() },
    };

    for (const auto& r : rows)
    {
        TamselProcessor p;
        setNonDefaults (p);
        const auto before = snapshot (p);
        const auto bytesBefore = saveState (p);
        p.setStateInformation (r.chunk.getData(), (int) r.chunk.getSize());
        EXPECT_TRUE (snapshot (p) == before) << r.name;
        // The saved bytes cover the parts of the tree that the snapshot does not read, such as an
        // added child or attribute.
        EXPECT_EQ (saveState (p), bytesBefore) << r.name;
    }
}

TEST (State, LengthBeyondTheChunkIsCutAtItsEnd)
{
    auto chunk = chunkFromText ("<PARAMS><PARAM id=\"heat\" value=\"55\"/></PARAMS>");
    // The text is 46 bytes (0x2E), so setting byte 5 turns the stored length into 0x102E, which is
    // 4142.
    static_cast<juce::uint8*> (chunk.getData())[5] = 0x10; // claims 4 kB more text than there is
    TamselProcessor p;
    p.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (getParam (p, "heat"), 55.0f);
}

TEST (State, MissingChildKeepsItsValueAndIsAppended)
{
    TamselProcessor p;
    setParam (p, "match", 1.0f);
    auto xml = juce::parseXML (xmlTextOf (saveState (p)));
    xml->removeChildElement (xml->getChildByAttribute ("id", "match"), true);
    xml->getChildByAttribute ("id", "heat")->setAttribute ("value", 30.0);
    const auto chunk = chunkFromText (xml->toString (juce::XmlElement::TextFormat().singleLine()));

    setParam (p, "match", 1.0f);
    p.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (getParam (p, "match"), 1.0f);
    EXPECT_FLOAT_EQ (getParam (p, "heat"), 30.0f);

    const auto saved = juce::parseXML (xmlTextOf (saveState (p)));
    ASSERT_EQ (saved->getNumChildElements(), 13);
    // The chunk came with 12 children. The one made for match goes to the end, index 12, and not
    // to its alphabetical place between input and multiband.
    EXPECT_EQ (saved->getChildElement (12)->getStringAttribute ("id"), "match");
    EXPECT_EQ (saved->getChildElement (12)->getDoubleAttribute ("value"), 1.0);
}

TEST (State, ValuesAreClampedSnappedOrDefaulted)
{
    // Numbers outside the range land on its nearer end (-100 gives -48), 3.14 snaps to 3.1, and
    // infinity counts as a number too large, so output ends at its top, 12.
    const struct { const char* id; const char* text; float expected; } rows[] = {
        { "threshold", "10", 0.0f },
        { "threshold", "-100", -48.0f },
        { "input", "3.14", 3.1f },
        { "ratio", "0", 1.0f },
        { "release", "5000", 1000.0f },
        { "heat", "-5", 0.0f },
        { "bypass", "1", 1.0f },
        { "output", "inf", 12.0f },
        { "output", "nan", 0.0f },   // unreadable: the default
        { "attack", "NaN", 80.0f },
    };
    for (const auto& r : rows)
    {
        TamselProcessor p;
        // bypass starts at 0 because its row expects 1; from 1 the row would pass even if the
        // chunk were ignored.
        setParam (p, r.id, juce::String (r.id) == "bypass" ? 0.0f : 1.0f);
        const auto chunk = chunkFromText (juce::String ("<PARAMS><PARAM id=\"") + r.id + "\" value=\"" + r.text + "\"/></PARAMS>");
        p.setStateInformation (chunk.getData(), (int) chunk.getSize());
        // The tolerance grows with the expected value, 0.01 at 1000, but stays at 0.00001 or more,
        // so an expected 0 still has room for rounding.
        EXPECT_NEAR (getParam (p, r.id), r.expected, 1e-5f * std::max (1.0f, std::abs (r.expected))) << r.id << " = " << r.text;
    }

    // Starts at 60 so that ending at 0 shows a reset; a parameter whose child is missing
    // altogether would keep its 60.
    TamselProcessor p;
    setParam (p, "glue", 60.0f);
    const auto noValue = chunkFromText ("<PARAMS><PARAM id=\"glue\"/></PARAMS>");
    p.setStateInformation (noValue.getData(), (int) noValue.getSize());
    EXPECT_EQ (getParam (p, "glue"), 0.0f) << "a child without a value sets the default";
}

TEST (State, ForeignRootAndUnknownChildrenAreKept)
{
    TamselProcessor p;
    const auto chunk = chunkFromText ("<Other uiWidth=\"900\" colour=\"red\"><PARAM id=\"puff\" value=\"20\"/>"
                                      "<PARAM id=\"nosuch\" value=\"3\"/><Note text=\"keep me\"/></Other>");
    p.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (getParam (p, "puff"), 20.0f);
    EXPECT_EQ ((int) p.apvts.state.getProperty ("uiWidth"), 900);

    const auto saved = juce::parseXML (xmlTextOf (saveState (p)));
    EXPECT_TRUE (saved->hasTagName ("Other"));
    EXPECT_EQ (saved->getStringAttribute ("colour"), "red");
    EXPECT_NE (saved->getChildByAttribute ("id", "nosuch"), nullptr);
    EXPECT_NE (saved->getChildByName ("Note"), nullptr);
    // Three children came in the chunk. Of the 13 parameters only puff had one, so 12 are added;
    // nosuch stays but stands for no parameter.
    EXPECT_EQ (saved->getNumChildElements(), 3 + 12);
}

TEST (State, EveryFuzzSeedRestoresSafely)
{
    // The committed seeds hold real chunks and the damaged ones the fuzzer found
    // (broken and overlong UTF-8, a text on which the XML reader never returned).
    const auto seeds = juce::File (TAMSEL_FUZZ_SEEDS).findChildFiles (juce::File::findFiles, false, "*.state");
    // With an empty or wrong seed folder the loop would pass without testing anything.
    ASSERT_GE (seeds.size(), 10);
    for (const auto& seed : seeds)
    {
        SCOPED_TRACE (seed.getFileName());
        juce::MemoryBlock chunk;
        ASSERT_TRUE (seed.loadFileAsData (chunk));
        TamselProcessor p;
        setNonDefaults (p);
        const auto before = snapshot (p);
        p.setStateInformation (chunk.getData(), (int) chunk.getSize());
        for (const char* id : allIds)
        {
            const auto& range = p.apvts.getParameter (id)->getNormalisableRange();
            // A NaN fails both range checks, since ordered comparisons with NaN are false.
            EXPECT_GE (getParam (p, id), range.start) << id;
            EXPECT_LE (getParam (p, id), range.end) << id;
        }
        // Asks the parser itself whether the chunk is acceptable: null means the restore must have
        // changed nothing. Accepted seeds get only the range check above.
        if (TamselProcessor::parseStateChunk (chunk.getData(), (int) chunk.getSize()) == nullptr)
        {
            EXPECT_TRUE (snapshot (p) == before);
        }
    }
}
