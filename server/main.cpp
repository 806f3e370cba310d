#include <malloc.h>

#include "server/Program.h"

int main(int argc, char** argv) {
  // glibc gives each thread that meets a busy heap an arena of its own (up
  // to eight per core), and an arena keeps what its thread freed. Requests
  // run on a handful of worker threads, so a few arenas serve them without
  // contention and bound what bursts of large programs can leave behind.
  mallopt(M_ARENA_MAX, 4);
  // Left to itself glibc raises its mmap threshold to the largest block
  // freed so far (up to 32 MB) and the trim threshold to twice that: after
  // one large program, every later block of that size comes from an arena,
  // and the free top of a worker's arena is never given back, not even by
  // malloc_trim. Fixed thresholds keep large blocks in mappings of their
  // own, returned when freed; what the arenas keep below them is trimmed
  // when the solve route is quiet.
  mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 6 * 1024 * 1024);
  return varkolin::Program::EntryPoint(argc, argv);
}
