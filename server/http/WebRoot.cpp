#include "server/http/WebRoot.h"

#include <array>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "server/http/BomTextDecoder.h"
#include "server/ProcessInfo.h"
#include "language/text/Utf8Text.h"

namespace varkolin {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> ReadWholeFile(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool IsInside(const fs::path& child, const fs::path& root) {
  auto c = child.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++c) {
    if (c == child.end() || *c != *r) return false;
  }
  return true;
}

}  // namespace

fs::path WebRoot::DecideFolder() {
  std::error_code ec;
  const fs::path beside = fs::path(ProcessInfo::ExecutableDirectory()) / "wwwroot";
  if (fs::is_directory(beside, ec)) return beside;
  const fs::path cwd = fs::current_path(ec);
  return (ec ? fs::path(".") : cwd) / "wwwroot";
}

WebRoot::WebRoot(fs::path folder) : folder_(std::move(folder)) {
  std::error_code ec;
  useDisk_ = fs::is_directory(folder_, ec);
}

std::optional<std::string> WebRoot::ReadFromDisk(std::string_view requestPath) const {
  if (requestPath.find('\\') != std::string_view::npos ||
      requestPath.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  fs::path relative;
  std::size_t start = 0;
  while (start <= requestPath.size()) {
    std::size_t end = requestPath.find('/', start);
    if (end == std::string_view::npos) end = requestPath.size();
    const std::string_view segment = requestPath.substr(start, end - start);
    // Dot names are private (".env", ".git"), and "." / ".." would walk out.
    if (!segment.empty()) {
      if (segment.front() == '.') return std::nullopt;
      relative /= std::string(segment);
    }
    start = end + 1;
  }
  if (relative.empty()) return std::nullopt;

  std::error_code ec;
  const fs::path root = fs::canonical(folder_, ec);
  if (ec) return std::nullopt;
  const fs::path target = fs::canonical(root / relative, ec);
  // A link may point anywhere; only what resolves inside the folder is served.
  if (ec || !IsInside(target, root)) return std::nullopt;
  return ReadWholeFile(target);
}

std::optional<WebRoot::File> WebRoot::Lookup(std::string_view requestPath) const {
  const std::size_t slash = requestPath.find_last_of('/');
  const std::string_view name =
      slash == std::string_view::npos ? requestPath : requestPath.substr(slash + 1);
  if (useDisk_) {
    if (std::optional<std::string> bytes = ReadFromDisk(requestPath)) {
      return File{std::move(*bytes), ContentTypeFor(name)};
    }
  }
  if (std::optional<EmbeddedResourceFileInfo> info = builtIn_.GetFileInfo(requestPath)) {
    // The type follows the resource, not the tail that found it ("/html"
    // finds admin.html and is served as a page).
    return File{std::string(info->CreateReadStream()), ContentTypeFor(info->Resource->Name)};
  }
  return std::nullopt;
}

std::optional<std::string> WebRoot::GetFileContent(std::string_view fileName) {
  const fs::path folder = DecideFolder();
  std::error_code ec;
  const fs::path onDisk = folder / std::string(fileName);
  if (fs::is_regular_file(onDisk, ec)) {
    if (std::optional<std::string> bytes = ReadWholeFile(onDisk)) {
      return BomTextDecoder::Decode(*bytes);
    }
  }
  if (const EmbeddedResource* resource = EmbeddedResourcesFileProvider::FindByNameEnding(fileName)) {
    return BomTextDecoder::Decode(resource->Content());
  }
  return std::nullopt;
}

std::string WebRoot::ContentTypeFor(std::string_view fileName) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  }};
  const std::size_t dot = fileName.find_last_of('.');
  if (dot != std::string_view::npos) {
    const std::string extension = Utf8Text::AsciiLower(fileName.substr(dot));
    for (const auto& [ext, type] : kTypes) {
      if (ext == extension) return std::string(type);
    }
  }
  return "application/octet-stream";
}

}  // namespace varkolin
