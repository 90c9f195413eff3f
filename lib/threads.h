// Internal: running the parts of one operation on several threads.

#ifndef ZUMATRIX_THREADS_H
#define ZUMATRIX_THREADS_H

namespace zu::detail {

// Runs part(context, i) for i = 0 .. count - 1, part 0 on the calling
// thread and each other on a std::thread of its own, and returns when all
// are done. A part whose thread cannot be started runs on the calling
// thread after part 0, so the result never depends on how many started.
void on_threads(unsigned count, void (*part)(void* context, unsigned i), void* context);

// on_threads() with a callable taking the part's number.
template <class F>
void on_threads(unsigned count, F& f) {
  on_threads(
      count, [](void* context, unsigned i) { (*static_cast<F*>(context))(i); }, &f);
}

}  // namespace zu::detail

#endif  // ZUMATRIX_THREADS_H
