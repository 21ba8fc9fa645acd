#pragma once
// What the command line asks for before anything starts. --help and --version are
// answered on standard output without a display, as toolkit programs do; every other
// argument is left alone (the self-update passes the arguments on to the installer).
#include <span>
#include <string>

#include "app/AppContext.h"

namespace veluna::app {

enum class CommandLineRequest { Run, Help, Version };

// The first of -h/--help or -V/--version decides; "--" ends the options.
CommandLineRequest commandLineRequest(std::span<const std::string> args);

std::string helpText(const AppContext& context);
// "VE-LUNA 2026.24.0+27278842238" and a newline.
std::string versionText(const AppContext& context);

}  // namespace veluna::app
