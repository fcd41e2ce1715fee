// A counting global operator new for tests and benchmarks that check a steady state allocates
// nothing. Include it in exactly one file of an executable: it replaces the global operators.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Counts allocations made while `gCountAllocations` is set, by any thread.
inline std::atomic<bool> gCountAllocations{false};
inline std::atomic<long> gAllocations{0};

inline void* countedAlloc(std::size_t n) {
  if (gCountAllocations.load(std::memory_order_relaxed)) ++gAllocations;
  return std::malloc(n ? n : 1);
}

void* operator new(std::size_t n) {
  void* p = countedAlloc(n);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n) {
  void* p = countedAlloc(n);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return countedAlloc(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return countedAlloc(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
