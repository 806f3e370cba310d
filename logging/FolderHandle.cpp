#include "logging/FolderHandle.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace varkolin {

namespace fs = std::filesystem;

namespace {

// O_NOFOLLOW makes a link in the last part fail (with ENOTDIR, since a link
// is no folder) instead of being followed.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Logs quote the programs people solve.
constexpr mode_t kFolderMode = 0700;

fs::path Tidy(const fs::path& path) {
  fs::path tidy = path.lexically_normal();
  // "a/b/" names the folder b, as "a/b" does.
  if (!tidy.has_filename() && tidy.has_relative_path()) tidy = tidy.parent_path();
  return tidy;
}

// A name of one part: anything else would let openat walk other folders
// on its own, links and all.
bool IsOnePart(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderHandle FolderHandle::Reach(const fs::path& root, const fs::path& folder, bool create,
                                 std::string& failed) {
  const fs::path target = Tidy(folder);
  fs::path start = target;
  fs::path below;
  if (!root.empty()) {
    const fs::path base = Tidy(root);
    const fs::path inside = target.lexically_relative(base);
    if (!inside.empty() && *inside.begin() != "..") {
      start = base;
      below = inside;
    }
  }
  failed = start.string();
  FolderHandle handle(::open(start.c_str(), kFolderFlags));
  if (!handle.IsOpen() && errno == ENOENT && create) {
    MakePrivateFolders(start);
    handle = FolderHandle(::open(start.c_str(), kFolderFlags));
  }
  if (!handle.IsOpen()) return handle;
  fs::path reached = start;
  for (const fs::path& part : below) {
    if (part == ".") continue;
    reached /= part;
    failed = reached.string();
    int fd = ::openat(handle.fd_, part.c_str(), kFolderFlags);
    // A folder made here is made inside the one held, wherever its name
    // would lead by then.
    if (fd < 0 && errno == ENOENT && create &&
        (::mkdirat(handle.fd_, part.c_str(), kFolderMode) == 0 || errno == EEXIST)) {
      fd = ::openat(handle.fd_, part.c_str(), kFolderFlags);
    }
    if (fd < 0) {
      const int error = errno;
      handle = FolderHandle();
      errno = error;
      return handle;
    }
    handle = FolderHandle(fd);
  }
  failed.clear();
  return handle;
}

void FolderHandle::MakePrivateFolders(const fs::path& folder) noexcept {
  try {
    fs::path made;
    for (const fs::path& part : folder) {
      made /= part;
      if (::mkdir(made.c_str(), kFolderMode) == 0 || errno == EEXIST) continue;
      // Some file systems answer EROFS or EACCES even for a folder that exists.
      std::error_code ec;
      if (!fs::is_directory(made, ec)) return;
    }
  } catch (...) {
  }
}

int FolderHandle::OpenFile(const std::string& name, int flags, mode_t mode) const {
  if (!IsOnePart(name)) {
    errno = EINVAL;
    return -1;
  }
  return ::openat(fd_, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool FolderHandle::IsLink(const std::string& name) const {
  struct stat info {};
  return IsOnePart(name) && ::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(info.st_mode);
}

std::vector<FolderHandle::Entry> FolderHandle::List() const {
  const auto fail = [](int error) {
    throw std::system_error(error, std::generic_category(), "cannot list the folder");
  };
  // The listing owns and closes its descriptor; the handle keeps its own.
  const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) fail(errno);
  DIR* const dir = ::fdopendir(copy);
  if (dir == nullptr) {
    const int error = errno;
    ::close(copy);
    fail(error);
  }
  // The copy shares the handle's position: an earlier listing left it at
  // the end.
  ::rewinddir(dir);
  std::vector<Entry> entries;
  for (;;) {
    errno = 0;
    const dirent* const found = ::readdir(dir);
    if (found == nullptr) {
      const int error = errno;
      ::closedir(dir);
      if (error != 0) fail(error);
      break;
    }
    if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0) continue;
    Entry entry;
    entry.Name = found->d_name;
    if (::fstatat(fd_, found->d_name, &entry.Info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    try {
      entries.push_back(std::move(entry));
    } catch (...) {
      ::closedir(dir);
      throw;
    }
  }
  return entries;
}

}  // namespace varkolin
