#pragma once
// What the klarinto command answers itself, before any application object exists: help, the
// version, a mistake, and a dictation shortcut handed to the running program. A desktop runs the
// command on every press and release of a shortcut, so this loads nothing of a window.

#include "app/command_line.h"

#include <optional>

namespace klarinto {

// The exit code of a command line that does not start the program; absent when it is to start.
// A shortcut that no running program answered is told in Dutch on standard error and, since a
// desktop's key binding has no terminal, as a desktop notification; the process then ends there
// with exit code 1. A mistake: 2.
std::optional<int> answerCommandLine(const CommandLine &commandLine, int &argc, char **argv);

} // namespace klarinto
