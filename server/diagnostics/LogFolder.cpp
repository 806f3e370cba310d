/*
 * Decides whether a path lies inside the log folder. The constructor fixes the absolute,
 * normalised base and two prefixes from it, one as written and one with links resolved. Contains
 * needs a path to start with both of them.
 */
#include "server/diagnostics/LogFolder.h"

namespace varkolin {

namespace fs = std::filesystem;

namespace {

// Trailing slashes give way to exactly one, so "/a/logs" gives "/a/logs/". That keeps "/a/logs2/x"
// from passing as inside, and it keeps the folder path itself from counting as inside it.
std::string WithTrailingSlash(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text + "/";
}

// Links followed as far as the path exists; the lexical form otherwise.
fs::path RealPath(const fs::path& path) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(path, ec);
  return ec ? path : real;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

LogFolder::LogFolder(const fs::path& directory)
    : base_(fs::absolute(directory).lexically_normal()),
      lexicalRoot_(WithTrailingSlash(base_.string())),
      realRoot_(WithTrailingSlash(RealPath(base_).string())) {}

bool LogFolder::Contains(const fs::path& path) const {
  const fs::path full = fs::absolute(path).lexically_normal();
  return StartsWith(full.string(), lexicalRoot_) && StartsWith(RealPath(full).string(), realRoot_);
}

}  // namespace varkolin
