#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "logging/FolderHandle.h"

namespace varkolin {

// The log folder, resolved once and held by its descriptor. The path it is
// configured by is the host's own layout: a link anywhere in it, its last
// part included (a log path linked onto a data disk), is followed when the
// folder is resolved, and never again afterwards. Everything inside it is
// reached from the folder held, one part at a time and never through a
// link, as FolderHandle does, so that a link planted inside leads nowhere.
// A held folder that has been deleted is reached afresh at the real path
// it had when it was resolved (made again when asked to), so that deleting
// the logs does not cost every later line.
class HeldFolder {
 public:
  // Resolves `folder` now; with `create` it is made (for this account only)
  // when missing. A folder that cannot be opened now is resolved at its
  // first use. An empty path holds nothing: folders are then reached by
  // their own paths.
  HeldFolder(const std::filesystem::path& folder, bool create);
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // The folder as configured.
  const std::filesystem::path& Path() const { return path_; }

  // The folder `folder`: reached from the folder held when its path lies
  // inside Path(), otherwise by its own path (FolderHandle::Reach). As
  // there, missing folders are made with `create`, and on failure the
  // handle is not open, errno tells why and `failed` names the folder.
  FolderHandle Reach(const std::filesystem::path& folder, bool create, std::string& failed) const;

 private:
  // A handle of its own on the folder held, resolved again when needed;
  // called under lock_.
  FolderHandle Root(bool create, std::string& failed) const;
  void Resolve(bool create) const;

  std::filesystem::path path_;
  mutable std::mutex lock_;
  // Where the folder was when it was resolved; empty until then.
  mutable std::filesystem::path real_;
  mutable FolderHandle root_;
};

}  // namespace varkolin
