#pragma once

#include "PluginEditor.h"

/** Runs the editor's timer tick on demand (the editor names this a friend). */
struct EditorProbe
{
    static void tick (TamselEditor& e) { e.timerCallback(); }
};
