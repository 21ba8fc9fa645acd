#pragma once
// The process's limit on open descriptors (sockets and files alike). One implementation
// per platform (host/platform/*/app/DescriptorLimit.cpp). Main thread, start-up only.
#include <optional>

namespace veluna::app {

// Raises the soft limit to the hard one: the default soft limit (1,024 on Linux) let a
// local client holding idle connections to the asset server exhaust the whole process,
// web view included. The limit now in force; nullopt where the system has none to raise.
std::optional<unsigned long> raiseDescriptorLimit();

}  // namespace veluna::app
