#include "app/DescriptorLimit.h"

namespace veluna::app {

// Windows counts sockets and handles against no per-process soft limit.
std::optional<unsigned long> raiseDescriptorLimit() { return std::nullopt; }

}  // namespace veluna::app
