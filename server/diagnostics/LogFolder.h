#pragma once

#include <filesystem>
#include <string>

namespace varkolin {

// The log folder as the routes that read from it see it: a path belongs to
// it only when it lies inside both as written and with every link followed,
// so a link placed in the folder cannot lead a reader out of it.
class LogFolder {
 public:
  explicit LogFolder(const std::filesystem::path& directory);

  const std::filesystem::path& Base() const { return base_; }
  bool Contains(const std::filesystem::path& path) const;

 private:
  std::filesystem::path base_;
  std::string lexicalRoot_;
  std::string realRoot_;
};

}  // namespace varkolin
