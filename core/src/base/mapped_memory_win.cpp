#include <windows.h>

#include "brimvale/base/mapped_memory.h"

namespace brimvale {

// Committed at once; Windows maps the pages as they are first touched.
void* allocate_mapped(std::size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void free_mapped(void* p, std::size_t) {
  if (p != nullptr) VirtualFree(p, 0, MEM_RELEASE);
}

}  // namespace brimvale
