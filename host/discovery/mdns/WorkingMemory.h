#pragma once
// The resolver thread's heap, made ready before its first query goes out. A site's
// devices answer a browse within a few milliseconds, hundreds of datagrams at once, and
// the querier takes in the burst with the memory it is growing: a heap that grows a page
// at a time under it (each page a fault, and in a thread's own heap a change of
// protection too) cost the first burst about half its time, and every report of it waited
// that long. One call per thread, before its first burst.
#include <cstddef>

namespace veluna::mdns {

// Touches about `bytes` of this thread's heap and leaves it to the heap, in place.
void prepareWorkingMemory(size_t bytes);

}  // namespace veluna::mdns
