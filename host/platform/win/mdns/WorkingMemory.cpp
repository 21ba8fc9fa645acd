#include "discovery/mdns/WorkingMemory.h"

namespace veluna::mdns {

// The process heap commits and keeps memory in larger steps than a page; nothing is
// prepared here (not measured on Windows).
void prepareWorkingMemory(size_t) {}

}  // namespace veluna::mdns
