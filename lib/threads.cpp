#include "threads.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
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
// of its own. At exit, when no operation runs, its threads are ended and
// joined (retire()), so that no thread's own storage outlives the process
// unreleased.
struct pool {
  std::mutex m;
  std::condition_variable wake, settled;
  // The operation, set while the pool is busy; `open` while its threads
  // may still join it, `active` of them inside it, `done` of its parts run.
  void (*part)(void*, unsigned) = nullptr;
  void* context = nullptr;
  unsigned count = 0, done = 0, active = 0, workers = 0;
  unsigned long generation = 0;
  bool open = false, quit = false;
  std::atomic<unsigned> next{0};
  std::mutex busy;
  std::thread threads[kMost];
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
    p->wake.wait(lock, [&] { return p->generation != seen || p->quit; });
    if (p->quit) return;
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

void retire();

// In static storage rather than from the heap, so that no allocation (and
// no exception machinery when the heap is exhausted) stands before it.
pool* shared() {
  alignas(pool) static unsigned char storage[sizeof(pool)];
  static pool* const p = [] {
    pool* made = new (storage) pool;
    // Without the handler the threads are only ended with the process.
    static_cast<void>(std::atexit(retire));
    return made;
  }();
  return p;
}

// Ends and joins the pool's threads, unless an operation holds the pool
// (exit from one thread while another multiplies): then they end with the
// process, as before. The pool stays held, so that an operation started
// after this runs on threads of its own.
void retire() {
  pool* p = shared();
  if (!p->busy.try_lock()) return;
  {
    const std::lock_guard<std::mutex> lock(p->m);
    p->quit = true;
  }
  p->wake.notify_all();
  for (unsigned i = 0; i < p->workers; ++i) p->threads[i].join();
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
      p->threads[p->workers] = std::thread(serve, p);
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
