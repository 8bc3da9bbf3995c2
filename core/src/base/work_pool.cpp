/*
 * Supplies parallel_map's default worker count, which is never zero.
 */
#include "base/work_pool.h"

#include <thread>

namespace brimvale {

unsigned default_worker_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace brimvale
