#include "server/http/WebRoot.h"

#include <boost/beast/zlib/deflate_stream.hpp>
#include <boost/crc.hpp>

#include <array>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "language/text/Utf8Text.h"
#include "server/common/BomTextDecoder.h"
#include "server/common/ProcessInfo.h"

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

// Validators of disk files are taken when served: a disk copy may change
// while the program runs. FNV-1a is enough to tell two versions apart.
std::string DiskETag(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag = "\"d";
  for (int shift = 60; shift >= 0; shift -= 4) tag += kHex[(hash >> shift) & 0xF];
  return tag + "\"";
}

std::string GzipETag(std::string_view etag) {
  return std::string(etag.substr(0, etag.size() - 1)) + "-gz\"";
}

// Calls visit(item) for each comma-separated item of every value of a header,
// trimmed, until visit answers true.
template <typename Visit>
bool AnyListItem(const HttpRequest& request, std::string_view header, Visit visit) {
  for (std::size_t i = 0; i < request.HeaderCount(header); ++i) {
    const std::string value = request.Header(header, i);
    std::size_t start = 0;
    while (start <= value.size()) {
      std::size_t end = value.find(',', start);
      if (end == std::string::npos) end = value.size();
      const std::string_view item =
          Utf8Text::Trim(std::string_view(value).substr(start, end - start));
      if (!item.empty() && visit(item)) return true;
      start = end + 1;
    }
  }
  return false;
}

// Accept-Encoding with its weights: "gzip;q=0" and "*;q=0" refuse, "*"
// takes gzip unless gzip itself is named.
bool AcceptsGzip(const HttpRequest& request) {
  int gzip = -1;
  int any = -1;
  AnyListItem(request, "Accept-Encoding", [&](std::string_view item) {
    const std::size_t semicolon = item.find(';');
    const std::string coding = Utf8Text::AsciiLower(Utf8Text::Trim(item.substr(0, semicolon)));
    bool accepted = true;
    if (semicolon != std::string_view::npos) {
      const std::string parameter =
          Utf8Text::AsciiLower(Utf8Text::Trim(item.substr(semicolon + 1)));
      if (parameter.rfind("q=", 0) == 0) {
        double weight = 0.0;
        const std::string_view number = std::string_view(parameter).substr(2);
        const auto [end, ec] =
            std::from_chars(number.data(), number.data() + number.size(), weight);
        accepted = ec == std::errc() && weight > 0.0;
      }
    }
    if (coding == "gzip" || coding == "x-gzip") gzip = accepted ? 1 : 0;
    if (coding == "*") any = accepted ? 1 : 0;
    return false;
  });
  return gzip >= 0 ? gzip == 1 : any == 1;
}

// If-None-Match compares weakly: "W/" does not matter, "*" matches any file.
bool ClientHasCopy(const HttpRequest& request, std::string_view etag) {
  return AnyListItem(request, "If-None-Match", [&](std::string_view item) {
    if (item == "*") return true;
    if (item.substr(0, 2) == "W/") item.remove_prefix(2);
    return item == etag;
  });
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
      std::string etag = DiskETag(*bytes);
      return File{std::move(*bytes), ContentTypeFor(name), std::move(etag), {}};
    }
  }
  if (std::optional<EmbeddedResourceFileInfo> info = builtIn_.GetFileInfo(requestPath)) {
    // The type follows the resource, not the tail that found it ("/html"
    // finds admin.html and is served as a page).
    const EmbeddedResource& resource = *info->Resource;
    return File{std::string(info->CreateReadStream()), ContentTypeFor(resource.Name), resource.ETag,
                resource.GzipContent()};
  }
  return std::nullopt;
}

namespace {

// The validators and the compressed or plain content of one file, with a
// 304 when the client's copy is current. gzip(body) is asked for only when
// the client takes it and a compressed copy is worth sending.
template <typename MakeGzip>
HttpResponse AnswerFile(const HttpRequest& request, std::string body, std::string contentType,
                        const std::string& plainETag, bool hasGzip, MakeGzip gzip) {
  HttpResponse response;
  const bool compressed = hasGzip && AcceptsGzip(request);
  const std::string etag = compressed ? GzipETag(plainETag) : plainETag;
  response.SetHeader("ETag", etag);
  // The files change only with the program (or an edited disk copy) under
  // names that do not change, so a browser keeps its copy but asks each
  // time whether it is still current: one short 304 per file.
  response.SetHeader("Cache-Control", "no-cache");
  if (hasGzip) response.SetHeader("Vary", "Accept-Encoding");
  if (ClientHasCopy(request, etag)) {
    response.Status = 304;
    return response;
  }
  response.Status = 200;
  if (compressed) {
    response.SetContent(gzip(body), std::move(contentType));
    response.SetHeader("Content-Encoding", "gzip");
  } else {
    response.SetContent(std::move(body), std::move(contentType));
  }
  return response;
}

void AppendLittleEndian32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

HttpResponse WebRoot::Answer(const HttpRequest& request) const {
  std::optional<File> file = Lookup(request.Path);
  if (!file) {
    HttpResponse response;
    response.Status = 404;
    return response;
  }
  const std::string_view gzip = file->Gzip;
  return AnswerFile(request, std::move(file->Body), std::move(file->ContentType), file->ETag,
                    !gzip.empty(), [gzip](const std::string&) { return std::string(gzip); });
}

HttpResponse WebRoot::AnswerPage(const HttpRequest& request, std::string page,
                                 std::string contentType) {
  const std::string etag = DiskETag(page);
  // The page is the same on every request until a disk copy changes, so its
  // compressed form is kept with the validator it belongs to.
  static std::mutex lock;
  static std::string keptETag;
  static std::string keptGzip;
  const auto gzip = [&etag](const std::string& body) {
    const std::lock_guard<std::mutex> guard(lock);
    if (keptETag != etag) {
      keptGzip = Gzip(body);
      keptETag = etag;
    }
    return keptGzip;
  };
  return AnswerFile(request, std::move(page), std::move(contentType), etag, true, gzip);
}

std::string WebRoot::Gzip(std::string_view bytes) {
  namespace zlib = boost::beast::zlib;
  zlib::deflate_stream stream;
  // A header without a name or a time stamp, from a Unix system.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  std::string deflated(stream.upper_bound(bytes.size()), '\0');
  zlib::z_params params;
  params.next_in = bytes.data();
  params.avail_in = bytes.size();
  params.next_out = deflated.data();
  params.avail_out = deflated.size();
  boost::system::error_code ec;
  stream.write(params, zlib::Flush::finish, ec);
  if (ec && ec != zlib::error::end_of_stream) throw std::runtime_error("Compression failed.");
  deflated.resize(params.total_out);
  out += deflated;
  boost::crc_32_type crc;
  crc.process_bytes(bytes.data(), bytes.size());
  AppendLittleEndian32(out, crc.checksum());
  AppendLittleEndian32(out, static_cast<std::uint32_t>(bytes.size()));
  return out;
}

void WebRoot::CompressAnswer(const HttpRequest& request, HttpResponse& response) {
  response.SetHeader("Vary", "Accept-Encoding");
  if (response.Status != 200 || response.Body.empty() || !AcceptsGzip(request)) return;
  response.Body = Gzip(response.Body);
  response.SetHeader("Content-Encoding", "gzip");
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
  if (const EmbeddedResource* resource =
          EmbeddedResourcesFileProvider::FindByNameEnding(fileName)) {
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
