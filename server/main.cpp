#include <malloc.h>

#include "server/Program.h"

int main(int argc, char** argv) {
  // glibc gives each thread that meets a busy heap an arena of its own (up
  // to eight per core), and an arena keeps what its thread freed. Requests
  // run on a handful of worker threads, so a few arenas serve them without
  // contention and bound what bursts of large programs can leave behind.
  mallopt(M_ARENA_MAX, 4);
  return varkolin::Program::EntryPoint(argc, argv);
}
