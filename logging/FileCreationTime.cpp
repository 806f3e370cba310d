/*
 * Picks the timestamp the retention sweep ages a file by: birth time when statx reports one, else
 * modification time; the path form runs statx first.
 */
#include "logging/FileCreationTime.h"

#include <fcntl.h>

namespace varkolin {

std::optional<struct statx_timestamp> FileCreationTime(const struct statx& info) noexcept {
  if ((info.stx_mask & STATX_BTIME) != 0) return info.stx_btime;
  if ((info.stx_mask & STATX_MTIME) != 0) return info.stx_mtime;
  return std::nullopt;
}

std::optional<struct statx_timestamp> FileCreationTime(const char* path) noexcept {
  struct statx info {};
  // The answer's mask tells which of the requested times were filled in.
  if (::statx(AT_FDCWD, path, AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_MTIME, &info) != 0)
    return std::nullopt;
  return FileCreationTime(info);
}

}  // namespace varkolin
