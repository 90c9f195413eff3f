// Internal: running the parts of one operation on several threads.

#ifndef ZUMATRIX_THREADS_H
#define ZUMATRIX_THREADS_H

namespace zu::detail {

// Runs part(context, i) for i = 0 .. count - 1 on the calling thread and
// up to count - 1 others (kept from one call to the next), and returns
// when all are done. Which thread runs which part varies, and where threads
// cannot be started the calling one runs more parts; so a part must give
// the same result on any thread.
void on_threads(unsigned count, void (*part)(void* context, unsigned i), void* context);

// on_threads() with a callable taking the part's number.
template <class F>
void on_threads(unsigned count, F& f) {
  on_threads(
      count, [](void* context, unsigned i) { (*static_cast<F*>(context))(i); }, &f);
}

}  // namespace zu::detail

#endif  // ZUMATRIX_THREADS_H
