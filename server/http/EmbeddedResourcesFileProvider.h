#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varkolin {

// One web file compiled into the program.
struct EmbeddedResource {
  const char* Name;  // "VarkolinDidadAzezezo.wwwroot." + file name
  const unsigned char* Data;
  std::size_t Size;
  const char* ETag;  // quoted, from a hash of the content taken at build time
  // The same bytes gzip-compressed at build time; null where that saves little.
  const unsigned char* Gzip;
  std::size_t GzipSize;

  std::string_view Content() const {
    return std::string_view(reinterpret_cast<const char*>(Data), Size);
  }
  std::string_view GzipContent() const {
    return std::string_view(reinterpret_cast<const char*>(Gzip), GzipSize);
  }
};

// Facts of one built-in file, fixed when it is looked up. A built-in file
// always exists and is never a folder; it has no path on disk.
struct EmbeddedResourceFileInfo {
  const EmbeddedResource* Resource = nullptr;
  std::string Name;  // the file-name part of the requested path
  long long Length = -1;
  std::chrono::system_clock::time_point LastModified;

  // A fresh view of the whole file on every call.
  std::string_view CreateReadStream() const {
    return Resource != nullptr ? Resource->Content() : std::string_view();
  }
};

// The built-in web files. Lookups match the end of the resource name without
// regard to case, in table order, so "/SOLVER.MIN.JS" and "/wwwroot/solver.html"
// both find their file and the pages win over scripts of similar name.
class EmbeddedResourcesFileProvider {
 public:
  // The table written at build time from wwwroot/ (pages first).
  static std::span<const EmbeddedResource> Resources();

  // A request path: "/" and "\" become ".", leading dots go.
  std::optional<EmbeddedResourceFileInfo> GetFileInfo(std::string_view subPath) const;

  // A file name as the pages name it: "/" and "\" become ".", dots stay.
  static const EmbeddedResource* FindByNameEnding(std::string_view fileName);

 private:
  static const EmbeddedResource* FindEnding(std::string_view ending);
};

}  // namespace varkolin
