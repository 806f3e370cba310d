#include "logging/HeldFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace varkolin {

namespace fs = std::filesystem;

namespace {

fs::path Tidy(const fs::path& path) {
  fs::path tidy = path.lexically_normal();
  if (!tidy.has_filename() && tidy.has_relative_path()) tidy = tidy.parent_path();
  return tidy;
}

// Where an open folder is now, by the kernel's own account of its
// descriptor; the path it was opened by may name it only through links.
fs::path WhereItIs(const FolderHandle& folder, const fs::path& openedBy) {
  std::error_code ec;
  fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(folder.Fd()), ec);
  if (!ec && real.is_absolute()) return real;
  real = fs::canonical(openedBy, ec);
  return ec ? openedBy : real;
}

}  // namespace

HeldFolder::HeldFolder(const fs::path& folder, bool create) : path_(Tidy(folder)) {
  if (path_.empty()) return;
  const std::lock_guard<std::mutex> lock(lock_);
  Resolve(create);
}

void HeldFolder::Resolve(bool create) const {
  FolderHandle root = FolderHandle::Follow(path_, create);
  if (!root.IsOpen()) return;
  real_ = WhereItIs(root, path_);
  root_ = std::move(root);
}

FolderHandle HeldFolder::Root(bool create, std::string& failed) const {
  if (root_.IsOpen()) {
    // A deleted folder still answers its descriptor, but nothing can be
    // made in it any more.
    struct stat info {};
    if (::fstat(root_.Fd(), &info) == 0 && info.st_nlink == 0) root_ = FolderHandle();
  }
  if (!root_.IsOpen()) {
    failed = path_.string();
    if (real_.empty()) {
      Resolve(create);
    } else {
      // Only where it was resolved to: a link put in its place since then
      // is not followed.
      root_ = FolderHandle::Reach(real_, real_, create, failed);
    }
    if (!root_.IsOpen()) {
      const int error = errno;
      FolderHandle none;
      errno = error;
      return none;
    }
  }
  return root_.Descend(path_, fs::path(), false, failed);
}

FolderHandle HeldFolder::Reach(const fs::path& folder, bool create, std::string& failed) const {
  const std::optional<fs::path> below = FolderHandle::PartsBelow(path_, folder);
  if (!below) return FolderHandle::Reach(path_, folder, create, failed);
  FolderHandle root;
  {
    const std::lock_guard<std::mutex> lock(lock_);
    root = Root(create, failed);
  }
  if (!root.IsOpen() || below->empty()) return root;
  return root.Descend(path_, *below, create, failed);
}

}  // namespace varkolin
