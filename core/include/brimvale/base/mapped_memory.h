// Memory for large structures that are filled as soon as they are made (an
// earlier scan read back, the tables of a comparison). It is taken from the
// system with its pages already mapped: on a virtual machine every first
// touch of a page traps into the host, and filling a hundred megabytes page
// by page costs far more than the filling itself.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace brimvale {

// At least `bytes` (rounded up to whole pages), mapped and zeroed; nullptr
// when the system has none to give. Freed with free_mapped and the same size.
void* allocate_mapped(std::size_t bytes);
void free_mapped(void* p, std::size_t bytes);

// A standard allocator that takes large blocks (a megabyte or more) that
// way, and small ones as usual: for lists whose full size is reserved or
// assigned at once.
template <typename T>
struct MappedAllocator {
  using value_type = T;
  static constexpr std::size_t kLarge = std::size_t{1} << 20;

  MappedAllocator() = default;
  template <typename U>
  MappedAllocator(const MappedAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLarge) return static_cast<T*>(::operator new(bytes));
    void* p = allocate_mapped(bytes);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLarge) {
      ::operator delete(p);
    } else {
      free_mapped(p, bytes);
    }
  }
  template <typename U>
  bool operator==(const MappedAllocator<U>&) const noexcept {
    return true;
  }
};

// A list whose room is reserved or assigned at once.
template <typename T>
using MappedList = std::vector<T, MappedAllocator<T>>;

}  // namespace brimvale
