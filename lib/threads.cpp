#include "threads.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace zu::detail {

namespace {

// thread_count() allows no more.
constexpr unsigned kMost = 1024;

// Threads kept between operations: starting fifteen threads costs some
// 0.3 ms, as much as a product of N = 512 on all of them. The pool is
// made on first use and never destroyed, so no destructor runs at exit
// while its threads wait (they hold nothing but the pool); it runs one
// operation at a time, and an operation that finds it busy starts threads
// of its own.
struct pool {
  std::mutex m;
  std::condition_variable wake, settled;
  // The operation, set while the pool is busy; `open` while its threads
  // may still join it, `active` of them inside it, `done` of its parts run.
  void (*part)(void*, unsigned) = nullptr;
  void* context = nullptr;
  unsigned count = 0, done = 0, active = 0, workers = 0;
  unsigned long generation = 0;
  bool open = false;
  std::atomic<unsigned> next{0};
  std::mutex busy;
};

// Parts taken one by one until none is left; how many this thread ran.
unsigned run_parts(pool& p, void (*part)(void*, unsigned), void* context, unsigned count) {
  unsigned ran = 0;
  for (unsigned i = p.next.fetch_add(1); i < count; i = p.next.fetch_add(1), ++ran)
    part(context, i);
  return ran;
}

void serve(pool* p) {
  unsigned long seen = 0;
  std::unique_lock<std::mutex> lock(p->m);
  for (;;) {
    p->wake.wait(lock, [&] { return p->generation != seen; });
    seen = p->generation;
    if (!p->open) continue;
    ++p->active;
    void (*part)(void*, unsigned) = p->part;
    void* context = p->context;
    const unsigned count = p->count;
    lock.unlock();
    const unsigned ran = run_parts(*p, part, context, count);
    lock.lock();
    --p->active;
    p->done += ran;
    if (p->done == p->count && p->active == 0) p->settled.notify_all();
  }
}

// In static storage rather than from the heap, so that no allocation (and
// no exception machinery when the heap is exhausted) stands before it.
pool* shared() {
  alignas(pool) static unsigned char storage[sizeof(pool)];
  static pool* const p = new (storage) pool;
  return p;
}

// Without the pool: a thread per part, joined at the end.
void on_own_threads(unsigned count, void (*part)(void*, unsigned), void* context) {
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

}  // namespace

void on_threads(unsigned count, void (*part)(void*, unsigned), void* context) {
  if (count > kMost) count = kMost;
  if (count <= 1) {
    if (count == 1) part(context, 0);
    return;
  }
  pool* p = shared();
  if (!p->busy.try_lock()) return on_own_threads(count, part, context);
  std::unique_lock<std::mutex> lock(p->m);
  // Threads that cannot be started leave their parts to the others.
  while (p->workers + 1 < count) {
    try {
      std::thread(serve, p).detach();
      ++p->workers;
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  p->part = part;
  p->context = context;
  p->count = count;
  p->done = 0;
  p->next.store(0);
  p->open = true;
  ++p->generation;
  lock.unlock();
  p->wake.notify_all();
  const unsigned ran = run_parts(*p, part, context, count);
  lock.lock();
  p->done += ran;
  p->settled.wait(lock, [&] { return p->done == p->count && p->active == 0; });
  p->open = false;
  lock.unlock();
  p->busy.unlock();
}

}  // namespace zu::detail
