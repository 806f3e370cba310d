#pragma once

#include <sys/stat.h>

#include <optional>

namespace varkolin {

// The instant the retention sweep takes as a file's creation: its birth
// time where the file system keeps one, otherwise its last modification
// (file systems without a birth time, and kernels whose statx answer glibc
// emulates from a plain stat, leave STATX_BTIME out of the mask). A file
// that is being appended to is by the fallback measure never old, which
// errs on the side of keeping it. Empty when the answer carries neither.
std::optional<struct statx_timestamp> FileCreationTime(const struct statx& info) noexcept;

// Reads the path's status (following links, like the folder listing does)
// and answers its creation time as above; empty when it cannot be examined.
std::optional<struct statx_timestamp> FileCreationTime(const char* path) noexcept;

}  // namespace varkolin
