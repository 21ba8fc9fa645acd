#include "app/CommandLine.h"

namespace veluna::app {

CommandLineRequest commandLineRequest(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "-h" || arg == "--help") return CommandLineRequest::Help;
    if (arg == "-V" || arg == "--version") return CommandLineRequest::Version;
  }
  return CommandLineRequest::Run;
}

std::string helpText(const AppContext& context) {
  return "Usage: ve-luna [OPTION]\n"
         "Opens the " + context.description + " window: finds the amplifiers on the local networks,\n"
         "shows a device's own web interface and updates their firmware.\n"
         "\n"
         "  -h, --help     print this help and exit\n"
         "  -V, --version  print the version and exit\n"
         "\n"
         "Other arguments are ignored.\n"
         "\n"
         "Environment:\n"
         "  ZPR_LOG_LEVEL       off, error, warn, info (default), debug or trace\n"
         "  ZPR_UPDATE_CHANNEL  when present, self-updates come from the pre-release server\n";
}

std::string versionText(const AppContext& context) { return context.productName + " " + context.versionText + "\n"; }

}  // namespace veluna::app
