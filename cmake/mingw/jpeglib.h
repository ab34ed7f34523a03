// Windows (MinGW) only: JUCE includes the system's jpeglib.h inside a namespace of
// its own and then names that namespace's `boolean`. libjpeg's Windows jconfig.h
// takes `boolean` from Windows' rpcndr.h (unsigned char) when JUCE has already read
// that header, so the namespace would have none: it is declared here, as the same
// type libjpeg was built with, before the real header.
#pragma GCC system_header
typedef unsigned char boolean;
#include_next <jpeglib.h>
