// Files replaced whole: written beside the target, then renamed over it.
#include "Parts.h"

#include <cstdio>

namespace tamsel::render
{

juce::File temporarySibling (const juce::File& target)
{
    return target.getParentDirectory().getNonexistentChildFile ("." + target.getFileName() + ".part", "", false);
}

void commit (const juce::File& temp, const juce::File& target)
{
    if (std::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        temp.deleteFile();
        throw Failure { 1, "cannot write " + target.getFullPathName() };
    }
}

} // namespace tamsel::render
