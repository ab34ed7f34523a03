// As toolkit hosts do, an X error (a window manager's atom that a bare virtual
// display lacks, say) is noted and passed over rather than ending the process; JUCE
// leaves this to the host inside a plug-in. Apart from the other host tests, whose
// JUCE headers clash with X11's macros.
#include <X11/Xlib.h>

void tolerateXErrors()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}
