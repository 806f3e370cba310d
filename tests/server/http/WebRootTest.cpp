/*
 * Checks that WebRoot::Answer serves two kinds of files from GET requests built by Get. A file
 * written under a temporary wwwroot is sent as it is, with no-cache and an ETag that follows its
 * content. When the folder does not exist, a built-in file is gzip-compressed only for clients
 * that accept it, and each encoding gets its own tag. Header checks go through HeaderOf, which
 * matches names exactly.
 */
#include "server/http/WebRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/server/ServerProcess.h"

namespace varkolin::testing {
namespace {

// Builds a bare GET request for path, keeping the header pairs in the order given.
HttpRequest Get(std::string path, std::vector<std::pair<std::string, std::string>> headers = {}) {
  HttpRequest request;
  request.Method = "GET";
  request.Path = std::move(path);
  request.Headers = std::move(headers);
  return request;
}

// Returns the value of the first header whose key equals name exactly, so a key with different
// case is not found. An absent header gives an empty string, which the checks below read as "not
// sent".
std::string HeaderOf(const HttpResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.Headers) {
    if (key == name) return value;
  }
  return "";
}

// A disk copy may be edited while the program runs: its validator follows
// its content, so the browser's copy is refused as soon as the file changes.
TEST(WebRootAnswer, DiskFileTagFollowsItsContent) {
  TempFolder temp;
  WriteFile(temp.Path() / "wwwroot" / "extra.js", "first()");
  const WebRoot web(temp.Path() / "wwwroot");

  const HttpResponse first = web.Answer(Get("/extra.js", {{"Accept-Encoding", "gzip"}}));
  EXPECT_EQ(first.Status, 200);
  EXPECT_EQ(first.Body, "first()");
  EXPECT_EQ(HeaderOf(first, "Content-Encoding"), "") << "disk files go as they are";
  EXPECT_EQ(HeaderOf(first, "Cache-Control"), "no-cache");
  const std::string tag = HeaderOf(first, "ETag");
  ASSERT_FALSE(tag.empty());

  // While the file is unchanged, sending its tag back gets a 304 with an empty body.
  const HttpResponse same = web.Answer(Get("/extra.js", {{"If-None-Match", tag}}));
  EXPECT_EQ(same.Status, 304);
  EXPECT_EQ(same.Body, "");

  // Rewriting the same path with new content must change the tag, so the old tag no longer matches
  // and the full new body comes back.
  WriteFile(temp.Path() / "wwwroot" / "extra.js", "second()");
  const HttpResponse changed = web.Answer(Get("/extra.js", {{"If-None-Match", tag}}));
  EXPECT_EQ(changed.Status, 200);
  EXPECT_EQ(changed.Body, "second()");
  EXPECT_NE(HeaderOf(changed, "ETag"), tag);
}

TEST(WebRootAnswer, BuiltInFileComesCompressedOnlyWhenAsked) {
  // With a folder that does not exist, only built-in files can answer: /solver.min.js below comes
  // from them, and /nothing.js is found nowhere.
  const WebRoot web("/nonexistent-web-folder");
  const HttpResponse plain = web.Answer(Get("/solver.min.js"));
  const HttpResponse packed = web.Answer(Get("/solver.min.js", {{"Accept-Encoding", "gzip, br"}}));
  EXPECT_EQ(plain.Status, 200);
  EXPECT_EQ(packed.Status, 200);
  EXPECT_EQ(HeaderOf(plain, "Content-Encoding"), "");
  EXPECT_EQ(HeaderOf(packed, "Content-Encoding"), "gzip");
  EXPECT_EQ(packed.Body.substr(0, 2), "\x1f\x8b");
  // The compressed body must be strictly smaller than the plain one, not merely labelled gzip.
  EXPECT_LT(packed.Body.size(), plain.Body.size());
  EXPECT_EQ(HeaderOf(plain, "Vary"), "Accept-Encoding");
  // Vary tells caches that the body depends on Accept-Encoding, and distinct tags keep one
  // encoding's tag from validating the other's copy.
  EXPECT_NE(HeaderOf(plain, "ETag"), HeaderOf(packed, "ETag"));

  const HttpResponse missing = web.Answer(Get("/nothing.js"));
  EXPECT_EQ(missing.Status, 404);
}

}  // namespace
}  // namespace varkolin::testing
