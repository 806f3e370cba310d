#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varkolin {

// A folder of the logs held open by its descriptor. Its files are made,
// opened, listed and deleted relative to it, and the folders below it are
// opened from it one part at a time, never through a link: whoever can
// write in the log folder can put a link in place of a file or a folder
// there, and a path looked up afresh at every use would then lead wherever
// the link points, even when it was looked at a moment before.
class FolderHandle {
 public:
  FolderHandle() = default;
  ~FolderHandle();
  FolderHandle(FolderHandle&& other) noexcept;
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  // The folder `folder`, reached from the log folder `root`: `root` is
  // opened by its path, a link in its last part not followed (links above
  // it are the host's own layout), and each further part of `folder` from
  // the one before it. A folder outside `root` (or an empty `root`) is
  // opened by its own path the same way. With `create`, missing folders are
  // made, readable by this account only. On failure the handle is not open,
  // errno tells why and `failed` names the folder that could not be opened.
  static FolderHandle Reach(const std::filesystem::path& root, const std::filesystem::path& folder,
                            bool create, std::string& failed);

  // The folder `folder` with every link on its path followed, its last part
  // included, made (for this account only) with `create` when missing. Only
  // for a folder the host's owner configured, never for one inside the logs.
  static FolderHandle Follow(const std::filesystem::path& folder, bool create);

  // The parts of `folder` below `root` (empty for `root` itself), or nothing
  // when `folder` does not lie inside `root`; both taken as written.
  static std::optional<std::filesystem::path> PartsBelow(const std::filesystem::path& root,
                                                         const std::filesystem::path& folder);

  // The folder `below` (relative) reached from this one a part at a time,
  // never through a link, made where missing with `create`; `shownAs` is
  // this folder's name for `failed`. An empty `below` answers this folder
  // opened afresh, with a reading position of its own. On failure as Reach.
  FolderHandle Descend(const std::filesystem::path& shownAs, const std::filesystem::path& below,
                       bool create, std::string& failed) const;

  // Makes the folder and its missing parents, readable by this account
  // only; parents that exist are taken as they are.
  static void MakePrivateFolders(const std::filesystem::path& folder) noexcept;

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  // The file `name` right in this folder, opened with `flags` and never
  // through a link (errno ELOOP for one); -1 with errno on failure.
  int OpenFile(const std::string& name, int flags, mode_t mode = 0) const;
  // Whether `name` right in this folder is a link.
  bool IsLink(const std::string& name) const;

  struct Entry {
    std::string Name;
    // The entry's own status: a link's, not its target's.
    struct stat Info {};
  };
  // Every entry of the folder but "." and "..", in the order the file
  // system lists them; an entry gone before it could be examined is left
  // out. Throws std::system_error when the folder cannot be listed.
  std::vector<Entry> List() const;

 private:
  explicit FolderHandle(int fd) : fd_(fd) {}

  int fd_ = -1;
};

}  // namespace varkolin
