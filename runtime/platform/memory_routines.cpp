// The two memory routines that the compiler emits calls to, for the builds that run
// without a C library. String moves are short and exact here; a copy moves whole 4-byte
// words and then the last few bytes, a quarter of the steps of a byte-wise move on the
// long line the reader hands over to its Text.
#include <stddef.h>

extern "C" void* memcpy(void* destination, const void* source, size_t count) {
  void* d = destination;
  size_t words = count / 4;
  asm volatile("rep movsl" : "+D"(d), "+S"(source), "+c"(words) : : "memory");
  size_t bytes = count % 4;
  asm volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(bytes) : : "memory");
  return destination;
}

extern "C" void* memset(void* destination, int value, size_t count) {
  void* d = destination;
  asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
  return destination;
}
