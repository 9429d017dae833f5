// The library is built without exceptions, and the shared object needs nothing but libc at run
// time. The few helpers of the static C++ runtime that the containers of a tree copy can reach
// would throw, and throwing brings in the runtime's exception state, which lives in thread-local
// storage served by the dynamic loader. Here they end the process instead, as an exception
// reaching the C boundary would: they are reached only when memory runs out or a size overflows.
// Linked into the shared object alone, so the tests keep the runtime's own. Not on Windows, where
// the DLL has no dynamic loader to need, and the runtime's own helpers are linked for its threads.
#ifndef _WIN32
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace std {

void __throw_bad_alloc() { std::abort(); }
void __throw_length_error(const char*) { std::abort(); }
void __throw_logic_error(const char*) { std::abort(); }
void __throw_out_of_range_fmt(const char*, ...) { std::abort(); }
void __throw_bad_array_new_length() { std::abort(); }

}  // namespace std

// Sanitizer runtimes bring their own allocation operators, to check them.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void* operator new(std::size_t size) {
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) std::abort();
  return block;
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#endif
#endif  // _WIN32
