/*
 * Reads the running process's own figures on Linux, from getrusage, /proc/self and the scheduler.
 * When a source cannot be read, the figure falls back to 0, or to 1 for Processors.
 */
#include "server/diagnostics/ProcessFigures.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace varkolin {

double OwnProcessFigures::ProcessorTimeMs() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_usec / 1000.0;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

std::int64_t OwnProcessFigures::ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long long size = 0, resident = 0;
  if (!(statm >> size >> resident)) return 0;
  // The second field of statm is resident pages. For example, 2000 pages of 4096 bytes give
  // 8,192,000 bytes.
  return resident * sysconf(_SC_PAGESIZE);
}

std::int64_t OwnProcessFigures::OpenDescriptors() {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return 0;
  std::int64_t count = 0;
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(folder);
  // The listing's own descriptor is among those it lists.
  return count > 0 ? count - 1 : 0;
}

std::int64_t OwnProcessFigures::Threads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // "Threads:\t12" gives 12, since stoll skips the tab.
    if (line.rfind("Threads:", 0) == 0) return std::stoll(line.substr(8));
  }
  return 0;
}

int OwnProcessFigures::Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask comes first; the count of online processors is used only when the mask
  // yields nothing.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

int OwnProcessFigures::ProcessId() {
  return static_cast<int>(getpid());
}

}  // namespace varkolin
