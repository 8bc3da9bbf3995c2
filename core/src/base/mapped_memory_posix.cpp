/*
 * Gets anonymous read-write memory from mmap, prefaulted where MAP_POPULATE exists. Failure yields
 * nullptr, and free_mapped ignores null.
 */
#include <sys/mman.h>

#include "brimvale/base/mapped_memory.h"

namespace brimvale {

void* allocate_mapped(std::size_t bytes) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_POPULATE
  flags |= MAP_POPULATE;
#endif
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void free_mapped(void* p, std::size_t bytes) {
  if (p != nullptr) munmap(p, bytes);
}

}  // namespace brimvale
