#include "discovery/mdns/WorkingMemory.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace veluna::mdns {

void prepareWorkingMemory(size_t bytes) {
  // glibc gives the free memory at the top of a heap back to the system once it is over
  // the trim threshold (128 KB by default), and the next burst would fault it in again.
  // Kept up to 32 MB instead, for the whole process: what it holds at most is what a
  // burst of a few thousand devices took.
  static std::once_flag keep;
  std::call_once(keep, [] { mallopt(M_TRIM_THRESHOLD, 32 << 20); });
  // Blocks well under the threshold for a mapping of their own, so they come from this
  // thread's heap; freed, they merge into its top, touched and ready.
  constexpr size_t kBlock = 4000;
  std::vector<void*> blocks;
  blocks.reserve(bytes / kBlock + 1);
  for (size_t done = 0; done < bytes; done += kBlock) {
    void* p = std::malloc(kBlock);
    if (!p) break;
    std::memset(p, 0, kBlock);
    blocks.push_back(p);
  }
  for (void* p : blocks) std::free(p);
}

}  // namespace veluna::mdns
