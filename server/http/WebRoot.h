#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "server/common/HttpMessage.h"
#include "server/http/EmbeddedResourcesFileProvider.h"

namespace varkolin {

// The browser front end's files: a "wwwroot" folder on disk first (beside the
// program, else in the working directory), then the built-in copies.
class WebRoot {
 public:
  struct File {
    std::string Body;
    std::string ContentType;
    std::string ETag;       // quoted; follows the content
    std::string_view Gzip;  // the built-in copy compressed, or empty
  };

  // The folder decided once: beside the program when it exists there, else in
  // the working directory (which need not exist).
  static std::filesystem::path DecideFolder();

  // Uses the disk folder only when it exists at construction.
  explicit WebRoot(std::filesystem::path folder);

  // A decoded request path ("/solver.min.js"): the disk copy, else the
  // built-in one. Names beginning with "." are never served from disk, and
  // nothing outside the folder is.
  std::optional<File> Lookup(std::string_view requestPath) const;

  // The answer to a GET or HEAD of a static file: 200 with validators (and
  // gzip-compressed where the client takes it and a compressed copy exists),
  // 304 when the client's copy is current, 404 when there is no such file.
  HttpResponse Answer(const HttpRequest& request) const;

  // The answer to a GET of a page made when asked (the main page with its
  // placeholders filled in), with the validator and compression the files
  // have: a 304 when the client's copy is current.
  static HttpResponse AnswerPage(const HttpRequest& request, std::string page,
                                 std::string contentType);

  // `bytes` in the gzip format (the default level, no name, no time stamp).
  static std::string Gzip(std::string_view bytes);

  // A route's made answer, sent gzip-compressed where the client takes it, as
  // the files are: a log's text shrinks about tenfold.
  static void CompressAnswer(const HttpRequest& request, HttpResponse& response);

  // The whole text of a web file by name, deciding the folder anew, so a
  // changed disk copy is served at once. Nothing when neither copy exists.
  static std::optional<std::string> GetFileContent(std::string_view fileName);

  // The usual types of the usual extensions; "application/octet-stream" else.
  static std::string ContentTypeFor(std::string_view fileName);

  bool UsesDisk() const { return useDisk_; }

 private:
  std::optional<std::string> ReadFromDisk(std::string_view requestPath) const;

  std::filesystem::path folder_;
  bool useDisk_ = false;
  EmbeddedResourcesFileProvider builtIn_;
};

}  // namespace varkolin
