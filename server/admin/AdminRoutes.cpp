#include "server/admin/AdminRoutes.h"

#include <fcntl.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>

#include "language/text/InvariantNumber.h"
#include "language/text/Utf8Text.h"
#include "logging/FolderHandle.h"
#include "logging/HeldFolder.h"
#include "logging/LogTimeFormat.h"
#include "server/common/BomTextDecoder.h"
#include "server/common/ProcessInfo.h"
#include "server/diagnostics/LogFolder.h"
#include "server/diagnostics/ProcessFigures.h"

namespace varkolin {

namespace {

namespace fs = std::filesystem;
using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

constexpr const char* kJsonType = "application/json; charset=utf-8";

void String(Writer& json, std::string_view text) {
  json.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void Number(Writer& json, double value) {
  const std::string text = InvariantNumber::ToShortest(value);
  json.RawValue(text.c_str(), text.size(), rapidjson::kNumberType);
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

void Answer(HttpContext& context, std::string_view route, const rapidjson::StringBuffer& buffer,
            double elapsedMs, const RouteLog& log) {
  const std::string body = buffer.GetString();
  context.Response.Status = 200;
  context.Response.SetContent(body, kJsonType);
  log.Response("GET", route, 200, static_cast<std::int64_t>(BomTextDecoder::CharacterCount(body)),
               0, elapsedMs);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

struct FileTimes {
  std::chrono::system_clock::time_point Modified;
  long long UnixSeconds = 0;
};

FileTimes ModifiedTime(const struct stat& info) {
  FileTimes times;
  times.UnixSeconds = static_cast<long long>(info.st_mtim.tv_sec);
  times.Modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) +
          std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  return times;
}

// An open file descriptor, closed with the object.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// Reads up to `size` bytes from `offset` on; fewer only at the end of the file.
std::string ReadAt(int fd, std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n =
        ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("Could not read the file.");
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

using LogText = AdminRoutes::LogText;

// The whole lines of [end - bytes, end); a line longer than the window is
// shown from the window's first character on rather than not at all.
LogText ReadPart(int fd, std::uint64_t size, const AdminRoutes::LogPart& part) {
  const std::uint64_t end = std::min(part.End.value_or(size), size);
  const std::uint64_t bytes = std::max<std::uint64_t>(part.Bytes, 1);
  LogText read;
  if (end <= bytes) {
    read.Text = BomTextDecoder::Decode(ReadAt(fd, 0, static_cast<std::size_t>(end)));
    read.Part = LogText::Range{0, end, size};
    return read;
  }
  const std::uint64_t from = end - bytes;
  // window[0] is the byte before the window: a line starts right after a
  // line feed.
  const std::string window = ReadAt(fd, from - 1, static_cast<std::size_t>(bytes + 1));
  std::size_t start = window.find('\n');
  if (start == std::string::npos || start + 1 >= window.size()) {
    // (A file cut short meanwhile gives a shorter window, even an empty one.)
    start = std::min<std::size_t>(1, window.size());
    // Not inside a character: its continuation bytes go with the older part.
    while (start < window.size() && (static_cast<unsigned char>(window[start]) & 0xC0) == 0x80)
      ++start;
  } else {
    ++start;
  }
  read.Text = BomTextDecoder::SanitizeUtf8(std::string_view(window).substr(start));
  read.Part = LogText::Range{from - 1 + start, from - 1 + window.size(), size};
  return read;
}

// The text of the regular file `name` of the folder, or nothing when it
// names none. The file is opened from the folder held, never through a link,
// and before it is looked at, so that what is read is what was looked at: a
// file swapped for a link or a FIFO in between is never read (a FIFO would
// block the reader for as long as nobody writes to it).
std::optional<LogText> ReadRegularFile(const FolderHandle& folder, const std::string& name,
                                       std::size_t maxBytes,
                                       const std::optional<AdminRoutes::LogPart>& part) {
  const Descriptor file(folder.OpenFile(name, O_RDONLY | O_NONBLOCK));
  if (file.Get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::nullopt;
    throw std::runtime_error("Could not open the file.");
  }
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) throw std::runtime_error("Could not open the file.");
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (part) return ReadPart(file.Get(), size, {std::min(part->Bytes, maxBytes), part->End});
  if (size <= maxBytes) return LogText{BomTextDecoder::Decode(ReadAt(file.Get(), 0, size)), {}, {}};
  // A daily log under heavy load grows by gigabytes; the reader wants its
  // end, and reading it whole could take the process down with it.
  const std::uint64_t from = size - maxBytes;
  // tail[0] is the byte before the window: a line starts right after a
  // line feed.
  const std::string tail = ReadAt(file.Get(), from - 1, maxBytes + 1);
  const std::size_t feed = tail.find('\n');
  const std::size_t lineStart = feed == std::string::npos ? tail.size() : feed + 1;
  const std::uint64_t hidden = from - 1 + lineStart;
  return LogText{"[Log truncated: the first " + std::to_string(hidden) + " of " +
                     std::to_string(size) + " bytes are not shown]\n" +
                     BomTextDecoder::SanitizeUtf8(std::string_view(tail).substr(lineStart)),
                 {},
                 {}};
}

// The folder `relative` (to the log folder) reached from the log folder
// held, one part at a time and never through a link; not open when it
// cannot be.
FolderHandle ReachFolder(const HeldFolder& logFolder, const fs::path& relative) {
  std::string failed;
  return logFolder.Reach(logFolder.Path() / relative, false, failed);
}

// The newest regular file by last write time anywhere under the log
// folder, as a path relative to it. The walk holds each folder open and
// takes nothing through a link, so that no link (planted or swapped in)
// leads it out; a folder it cannot open or list is passed over.
std::optional<fs::path> NewestFileInside(const HeldFolder& logFolder) {
  std::optional<fs::path> newest;
  timespec newestTime{};
  // Folders to look in, relative to the log folder; each is reached afresh
  // from it, so that a deep tree holds no more than one folder open.
  std::vector<fs::path> pending{fs::path()};
  while (!pending.empty()) {
    const fs::path relative = std::move(pending.back());
    pending.pop_back();
    const FolderHandle folder = ReachFolder(logFolder, relative);
    if (!folder.IsOpen()) continue;
    std::vector<FolderHandle::Entry> entries;
    try {
      entries = folder.List();
    } catch (const std::system_error&) {
      continue;
    }
    for (const FolderHandle::Entry& entry : entries) {
      if (S_ISDIR(entry.Info.st_mode)) {
        pending.push_back(relative / entry.Name);
        continue;
      }
      if (!S_ISREG(entry.Info.st_mode)) continue;
      const timespec& modified = entry.Info.st_mtim;
      if (!newest || modified.tv_sec > newestTime.tv_sec ||
          (modified.tv_sec == newestTime.tv_sec && modified.tv_nsec > newestTime.tv_nsec)) {
        newest = relative / entry.Name;
        newestTime = modified;
      }
    }
  }
  return newest;
}

// The log folder the logger holds, or, before there is a logger, the
// configured one resolved for this request alone.
const HeldFolder& HeldOrResolved(const FileLogger* logger, const fs::path& base,
                                 std::optional<HeldFolder>& own) {
  if (logger != nullptr) return logger->LogFolder();
  return own.emplace(base, false);
}

// A whole number of the query, when it is one.
std::optional<std::uint64_t> QueryNumber(const HttpRequest& request, std::string_view name) {
  const std::optional<std::string> text = request.QueryValue(name);
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

}  // namespace

AdminRoutes::AdminRoutes(Sources sources, RouteLog log) : sources_(sources), log_(std::move(log)) {}

std::pair<std::string, std::string> AdminRoutes::GetLogText(
    const std::optional<std::string>& requested) const {
  LogText text = GetLogText(requested, std::nullopt);
  return {std::move(text.Text), std::move(text.Selected)};
}

AdminRoutes::LogText AdminRoutes::GetLogText(const std::optional<std::string>& requested,
                                             const std::optional<LogPart>& part) const {
  const std::string request = requested.value_or(std::string());
  // The request goes back in the answer, which is JSON: no byte of it may
  // leave the text invalid UTF-8.
  const std::string shown = BomTextDecoder::SanitizeUtf8(request);
  const auto named = [](std::optional<LogText> text, std::string selected) {
    text->Selected = BomTextDecoder::SanitizeUtf8(selected);
    return std::move(*text);
  };
  try {
    const std::string& logDirectory = sources_.LogDirectory;
    const LogFolder folder(logDirectory.empty() ? ProcessInfo::ExecutableDirectory()
                                                : logDirectory);
    const fs::path& base = folder.Base();
    std::optional<HeldFolder> own;
    const HeldFolder& held = HeldOrResolved(sources_.Logger, base, own);
    const auto inside = [&folder](const fs::path& full) { return folder.Contains(full); };
    const auto relative = [&base](const fs::path& full) {
      return full.lexically_relative(base).generic_string();
    };

    if (!Utf8Text::Trim(request).empty()) {
      fs::path target;
      if (request.front() == '/') {
        target = request;
      } else {
        std::string text = request;
        std::replace(text.begin(), text.end(), '\\', '/');
        text.erase(0, text.find_first_not_of('/'));
        target = base / text;
      }
      const fs::path full = fs::absolute(target).lexically_normal();
      if (!inside(full))
        return {"[Access Denied: Path '" + shown + "' is outside log directory]", shown, {}};
      // Opened by its real name: a link inside the folder that leads to a
      // file inside it is read. The real name is then walked from the log
      // folder held without following any link, so that one swapped in
      // after the look leads nowhere.
      std::error_code ec;
      const fs::path real = fs::weakly_canonical(full, ec);
      std::error_code baseError;
      const fs::path realBase = fs::weakly_canonical(base, baseError);
      if (!ec && !baseError && inside(real)) {
        const FolderHandle parent =
            ReachFolder(held, real.parent_path().lexically_relative(realBase));
        if (std::optional<LogText> text =
                parent.IsOpen()
                    ? ReadRegularFile(parent, real.filename().string(), kMaxLogTextBytes, part)
                    : std::nullopt) {
          return named(std::move(text), relative(full));
        }
      }
      return {"[Log File Not Found: '" + shown + "']", shown, {}};
    }

    if (!ReachFolder(held, fs::path()).IsOpen() && (errno == ENOENT || errno == ENOTDIR))
      return {"[Log directory not found]", std::string(), {}};
    const std::optional<fs::path> newest = NewestFileInside(held);
    if (!newest) return {"[No log files found]", std::string(), {}};
    const FolderHandle parent = ReachFolder(held, newest->parent_path());
    std::optional<LogText> text =
        parent.IsOpen()
            ? ReadRegularFile(parent, newest->filename().string(), kMaxLogTextBytes, part)
            : std::nullopt;
    if (!text) return {"[No log files found]", std::string(), {}};
    return named(std::move(text), newest->generic_string());
  } catch (const std::exception& e) {
    return {"[Log Read Error: " + BomTextDecoder::SanitizeUtf8(e.what()) + "]", shown, {}};
  }
}

void AdminRoutes::HandleAdminStatusRequest(HttpContext& context) const {
  const auto start = std::chrono::steady_clock::now();
  rapidjson::StringBuffer buffer;
  Writer json(buffer);
  json.StartObject();
  json.Key("running");
  json.Bool(true);
  json.Key("pid");
  json.Int(static_cast<int>(getpid()));
  json.Key("port");
  json.Int(sources_.Port);
  json.Key("ramMb");
  json.Int64(OwnProcessFigures().ResidentBytes() / 1048576);
  json.Key("os");
  String(json, ProcessInfo::OsName());
  json.Key("userName");
  String(json, sources_.UserName);
  json.Key("machineName");
  String(json, sources_.MachineName);
  json.Key("exePath");
  String(json, ProcessInfo::ExecutablePath());
  json.Key("logDir");
  String(json, sources_.LogDirectory);
  json.EndObject();
  Answer(context, "/api/admin/status", buffer, MillisecondsSince(start), log_);
}

void AdminRoutes::HandleAdminHealthRequest(HttpContext& context) const {
  const auto first = std::chrono::steady_clock::now();
  const auto second = std::chrono::steady_clock::now();
  const double latency =
      std::nearbyint(std::chrono::duration<double, std::milli>(second - first).count() * 100.0) /
      100.0;
  AppPerfStats::HealthDetails details;
  if (sources_.Stats != nullptr) details = sources_.Stats->GetHealthDetails();
  rapidjson::StringBuffer buffer;
  Writer json(buffer);
  json.StartObject();
  json.Key("healthy");
  json.Bool(true);
  json.Key("latencyMs");
  Number(json, latency);
  json.Key("jobsSuccess");
  json.Int(details.WindowSuccesses);
  json.Key("jobsFailed");
  json.Int(details.WindowFailures);
  json.Key("totalJobs");
  json.Uint(details.CumulativeJobs);
  json.Key("sinceTime");
  String(json, details.WindowAge.empty() ? "0s" : details.WindowAge);
  json.Key("uptime");
  String(json, details.Uptime.empty() ? "0s" : details.Uptime);
  json.EndObject();
  Answer(context, "/api/admin/health", buffer, latency, log_);
}

void AdminRoutes::HandleAdminLogsRequest(HttpContext& context) const {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> paths = sources_.Logger != nullptr
                                             ? sources_.Logger->GetAllLogFilesPaths()
                                             : std::vector<std::string>();
  // "tail" asks for the end of the file only, "end" for the part before an
  // offset already shown; without them the file comes whole, as it always did.
  std::optional<LogPart> part;
  if (const std::optional<std::uint64_t> tail = QueryNumber(context.Request, "tail");
      tail && *tail > 0) {
    part = LogPart{static_cast<std::size_t>(std::min<std::uint64_t>(*tail, kMaxLogTextBytes)),
                   QueryNumber(context.Request, "end")};
  }
  const LogText read = GetLogText(context.Request.QueryValue("file"), part);
  const std::string& logText = read.Text;
  const std::string& selected = read.Selected;
  std::string folded = selected;
  std::replace(folded.begin(), folded.end(), '\\', '/');
  folded = Utf8Text::AsciiLower(folded);
  const bool metricLog =
      folded.find("mtr") != std::string::npos || folded.find("metric") != std::string::npos;

  struct Listed {
    fs::path Path;
    std::uintmax_t Size = 0;
    FileTimes Times;
  };
  std::vector<Listed> files;
  if (sources_.Logger != nullptr) {
    // Each file's own figures, looked up in its folder reached as the
    // logger reaches it: one swapped for a link since the listing, or under
    // a folder swapped for one, shows nothing of what it points to.
    const HeldFolder& logFolder = sources_.Logger->LogFolder();
    std::map<fs::path, FolderHandle> folders;
    for (const std::string& path : paths) {
      const fs::path file(path);
      auto folder = folders.find(file.parent_path());
      if (folder == folders.end()) {
        std::string failed;
        folder =
            folders.emplace(file.parent_path(), logFolder.Reach(file.parent_path(), false, failed))
                .first;
      }
      struct stat info {};
      if (!folder->second.IsOpen() ||
          ::fstatat(folder->second.Fd(), file.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) !=
              0 ||
          !S_ISREG(info.st_mode)) {
        continue;
      }
      files.push_back({file, static_cast<std::uintmax_t>(info.st_size), ModifiedTime(info)});
    }
  }
  std::stable_sort(files.begin(), files.end(), [](const Listed& a, const Listed& b) {
    return a.Times.Modified > b.Times.Modified;
  });

  rapidjson::StringBuffer buffer;
  Writer json(buffer);
  json.StartObject();
  json.Key("logDir");
  String(json, BomTextDecoder::SanitizeUtf8(sources_.LogDirectory));
  json.Key("logText");
  String(json, logText);
  json.Key("selectedFile");
  String(json, selected);
  json.Key("isMetricLog");
  json.Bool(metricLog);
  if (read.Part) {
    json.Key("partStart");
    json.Uint64(read.Part->Start);
    json.Key("partEnd");
    json.Uint64(read.Part->End);
    json.Key("fileSize");
    json.Uint64(read.Part->FileSize);
  }
  if (metricLog) {
    json.Key("headers");
    json.StartArray();
    for (const std::string_view title : AppPerfStats::MetricHeaders()) String(json, title);
    json.EndArray();
  }
  json.Key("files");
  json.StartArray();
  const fs::path base = fs::path(sources_.LogDirectory).lexically_normal();
  for (const Listed& file : files) {
    std::string relative = file.Path.lexically_normal().lexically_relative(base).generic_string();
    if (relative.empty() || StartsWith(relative, "..")) relative = file.Path.generic_string();
    json.StartObject();
    json.Key("relativePath");
    String(json, BomTextDecoder::SanitizeUtf8(relative));
    json.Key("fullPath");
    String(json, BomTextDecoder::SanitizeUtf8(file.Path.string()));
    json.Key("sizeBytes");
    json.Uint64(file.Size);
    json.Key("sizeFormatted");
    String(json, file.Size > 1023
                     ? InvariantNumber::FormatF(static_cast<double>(file.Size) / 1024.0, 1) + " KB"
                     : std::to_string(file.Size) + " B");
    json.Key("lastModified");
    String(json, LogTimeFormat::Format(file.Times.Modified, "yyyy-MM-dd HH:mm:ss", true));
    json.Key("lastModifiedUnix");
    json.Int64(file.Times.UnixSeconds);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  Answer(context, "/api/admin/logs", buffer, MillisecondsSince(start), log_);
}

}  // namespace varkolin
