#include "app/ProcessId.h"

#include <unistd.h>

namespace veluna::app {

unsigned long processId() { return static_cast<unsigned long>(::getpid()); }

}  // namespace veluna::app
