/* Defaults of the AddressSanitizer runtime for every program of the sanitizer build;
 * ASAN_OPTIONS still adds to them and overrides them.
 *
 * intercept_tls_get_addr=0: this compiler's runtime notes the dynamic TLS block of each
 * module loaded with dlopen (llvmpipe loads libLLVM that way) and guesses the block's size
 * from a header that old C libraries put in front of it. A block the C library got from the
 * sanitizer's own malloc that starts 16 bytes into a page passes for such a header, and the
 * range read from the sanitizer's chunk header is garbage. The leak check at exit scans that
 * range: it crashes ("Tracer caught signal 11"), or, where the range happens to be mapped,
 * counts whatever it finds there as reachable and misses leaks. Which address a block gets
 * depends on the allocations before it, so this came and went with load and with the length
 * of paths. Without the interception those blocks are plain heap blocks, reachable from the
 * thread's TLS vector, so the leak check still sees the pointers they hold. */
__attribute__((visibility("default"), used)) const char* __asan_default_options(void) {
  return "intercept_tls_get_addr=0";
}
