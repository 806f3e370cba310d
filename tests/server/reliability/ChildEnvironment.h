#pragma once

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace varkolin::testing {

// The sanitizer options of this process with `option` added; the later of
// two settings of one option wins.
inline std::string SanitizerOptionsWith(const std::string& option) {
  const char* current = ::getenv("ASAN_OPTIONS");
  return current != nullptr && *current != '\0' ? std::string(current) + ":" + option : option;
}

// Waits until `condition` holds, checking every 50 ms; false when `patience`
// passed first. The patience is generous: a sanitizer build on a loaded
// machine is slow, and the condition normally holds long before.
template <class Condition>
bool WaitUntil(Condition condition, std::chrono::seconds patience = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Limits the address space of process `pid` to what it maps now plus
// `room` bytes, so that its next larger allocations fail; false when that
// cannot be done. The sanitizers' allocator ends the process on a failed
// allocation instead of reporting it, so tests skip this under them.
inline bool LimitAddressSpace(pid_t pid, rlim_t room) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) != 0) continue;
    const rlim_t bytes = std::stoull(line.substr(7)) * rlim_t{1024} + room;
    const rlimit limit{bytes, bytes};
    return ::prlimit(pid, RLIMIT_AS, &limit, nullptr) == 0;
  }
  return false;
}

// Limits the size of every file process `pid` writes to `bytes`, as
// `ulimit -f` does for a shell's children; false when that cannot be done.
inline bool LimitFileSize(pid_t pid, rlim_t bytes) {
  const rlimit limit{bytes, bytes};
  return ::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

}  // namespace varkolin::testing
