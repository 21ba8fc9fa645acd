#include "app/ProcessId.h"

#include <windows.h>

namespace veluna::app {

unsigned long processId() { return GetCurrentProcessId(); }

}  // namespace veluna::app
