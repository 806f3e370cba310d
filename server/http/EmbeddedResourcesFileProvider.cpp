/*
 * Resolves request paths and page file names to entries of the built-in resource table. Separators
 * become dots, and the result is matched without regard to ASCII case against the end of each
 * resource name, the first match in table order winning. GetFileInfo also strips leading dots and
 * returns the requested file name, the resource size and the current time.
 */
#include "server/http/EmbeddedResourcesFileProvider.h"

#include "language/text/Utf8Text.h"

namespace varkolin {

namespace {

std::string SlashesToDots(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/' || c == '\\') c = '.';
  }
  return out;
}

}  // namespace

const EmbeddedResource* EmbeddedResourcesFileProvider::FindEnding(std::string_view ending) {
  for (const EmbeddedResource& resource : Resources()) {
    const std::string_view name(resource.Name);
    if (name.size() >= ending.size() &&
        Utf8Text::EqualsIgnoreAsciiCase(name.substr(name.size() - ending.size()), ending)) {
      return &resource;
    }
  }
  return nullptr;
}

std::optional<EmbeddedResourceFileInfo> EmbeddedResourcesFileProvider::GetFileInfo(
    std::string_view subPath) const {
  std::string ending = SlashesToDots(subPath);
  // With the leading dots gone, "/wwwroot/solver.html" becomes ".wwwroot.solver.html" and then
  // "wwwroot.solver.html".
  ending.erase(0, ending.find_first_not_of('.'));
  // Every name ends with the empty text; a path of only separators names no file.
  if (ending.empty()) return std::nullopt;
  const EmbeddedResource* resource = FindEnding(ending);
  if (resource == nullptr) return std::nullopt;

  EmbeddedResourceFileInfo info;
  info.Resource = resource;
  const std::size_t slash = subPath.find_last_of("/\\");
  info.Name = std::string(slash == std::string_view::npos ? subPath : subPath.substr(slash + 1));
  info.Length = static_cast<long long>(resource->Size);
  // The lookup time stands in for a modification time.
  info.LastModified = std::chrono::system_clock::now();
  return info;
}

const EmbeddedResource* EmbeddedResourcesFileProvider::FindByNameEnding(std::string_view fileName) {
  const std::string ending = SlashesToDots(fileName);
  // Leading dots are kept here, so "/app.js" looks for ".app.js" and cannot match a name that
  // merely ends in "app.js".
  if (ending.empty()) return nullptr;
  return FindEnding(ending);
}

}  // namespace varkolin
