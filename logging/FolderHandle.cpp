#include "logging/FolderHandle.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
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

FolderHandle FolderHandle::Follow(const fs::path& folder, bool create) {
  constexpr int kFollowingFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  FolderHandle handle(::open(folder.c_str(), kFollowingFlags));
  if (!handle.IsOpen() && errno == ENOENT && create) {
    MakePrivateFolders(folder);
    handle = FolderHandle(::open(folder.c_str(), kFollowingFlags));
  }
  return handle;
}

std::optional<fs::path> FolderHandle::PartsBelow(const fs::path& root, const fs::path& folder) {
  if (root.empty()) return std::nullopt;
  const fs::path inside = Tidy(folder).lexically_relative(Tidy(root));
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  return inside == "." ? fs::path() : inside;
}

FolderHandle FolderHandle::Reach(const fs::path& root, const fs::path& folder, bool create,
                                 std::string& failed) {
  const std::optional<fs::path> below = PartsBelow(root, folder);
  const fs::path start = below ? Tidy(root) : Tidy(folder);
  failed = start.string();
  FolderHandle handle(::open(start.c_str(), kFolderFlags));
  if (!handle.IsOpen() && errno == ENOENT && create) {
    MakePrivateFolders(start);
    handle = FolderHandle(::open(start.c_str(), kFolderFlags));
  }
  if (!handle.IsOpen() || !below || below->empty()) {
    if (handle.IsOpen()) failed.clear();
    return handle;
  }
  return handle.Descend(start, *below, create, failed);
}

FolderHandle FolderHandle::Descend(const fs::path& shownAs, const fs::path& below, bool create,
                                   std::string& failed) const {
  failed = shownAs.string();
  FolderHandle handle;
  int from = fd_;
  fs::path reached = shownAs;
  for (const fs::path& part : below) {
    if (part == "." || part.empty()) continue;
    reached /= part;
    failed = reached.string();
    int fd = ::openat(from, part.c_str(), kFolderFlags);
    // A folder made here is made inside the one held, wherever its name
    // would lead by then.
    if (fd < 0 && errno == ENOENT && create &&
        (::mkdirat(from, part.c_str(), kFolderMode) == 0 || errno == EEXIST)) {
      fd = ::openat(from, part.c_str(), kFolderFlags);
    }
    if (fd < 0) {
      const int error = errno;
      handle = FolderHandle();
      errno = error;
      return handle;
    }
    handle = FolderHandle(fd);
    from = fd;
  }
  if (!handle.IsOpen()) {
    // The folder itself, opened afresh rather than copied: a copy would
    // share the reading position, and two listings at once would then
    // skip each other's entries.
    handle = FolderHandle(::openat(fd_, ".", kFolderFlags));
    if (!handle.IsOpen()) return handle;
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
  // Closed on every way out, a throwing allocation of a name or of the
  // list included: a listing runs at every request of several routes.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(copy), &::closedir);
  if (dir == nullptr) {
    const int error = errno;
    ::close(copy);
    fail(error);
  }
  // The copy shares the handle's position: an earlier listing left it at
  // the end.
  ::rewinddir(dir.get());
  std::vector<Entry> entries;
  for (;;) {
    errno = 0;
    const dirent* const found = ::readdir(dir.get());
    if (found == nullptr) {
      if (errno != 0) fail(errno);
      break;
    }
    if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0) continue;
    Entry entry;
    entry.Name = found->d_name;
    if (::fstatat(fd_, found->d_name, &entry.Info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace varkolin
