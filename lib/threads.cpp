#include "threads.h"

#include <new>
#include <system_error>
#include <thread>

namespace zu::detail {

namespace {

// thread_count() allows no more.
constexpr unsigned kMost = 1024;

}  // namespace

void on_threads(unsigned count, void (*part)(void*, unsigned), void* context) {
  if (count > kMost) count = kMost;
  // Arrays, not vectors: nothing here needs the heap but the threads
  // themselves, and a thread that cannot be had is no failure.
  std::thread started[kMost];
  unsigned left[kMost];
  unsigned running = 0, waiting = 0;
  for (unsigned i = 1; i < count; ++i) {
    try {
      started[running] = std::thread(part, context, i);
      ++running;
    } catch (const std::system_error&) {
      left[waiting++] = i;
    } catch (const std::bad_alloc&) {
      left[waiting++] = i;
    }
  }
  part(context, 0);
  for (unsigned w = 0; w < waiting; ++w) part(context, left[w]);
  for (unsigned r = 0; r < running; ++r) started[r].join();
}

}  // namespace zu::detail
