#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "server/common/HttpMessage.h"

namespace varkolin {

// Reads the program out of request bodies. The host has read the body whole
// by then, within kMaxBytes; larger bodies never reach a route.
class RequestBody {
 public:
  // Bodies larger than this are refused with 413. Programs are a few
  // kilobytes; a data table of a hundred thousand rows stays well below.
  static constexpr std::size_t kMaxBytes = 32u * 1024u * 1024u;

  enum class Status {
    Ok,
    Unreadable,  // a multipart body whose framing is broken
  };

  // The program text of a raw body: a byte-order mark decides the encoding
  // (UTF-8 without one) and is dropped, bytes that are not UTF-8 become
  // U+FFFD. The code points are counted in the same pass, so a large
  // program is read through once.
  struct Text {
    std::string Utf8;
    std::size_t CodePoints = 0;
  };
  static Text DecodeText(std::string_view bytes);

  // A form content type: URL-encoded or multipart form data (any case).
  static bool HasFormContentType(const HttpRequest& request);
  static bool IsUrlEncodedForm(const HttpRequest& request);

  // Every value of one form field, in order (names compared without regard
  // to ASCII case, as form readers do); file parts are not form fields.
  static Status ReadFormField(const HttpRequest& request, std::string_view field,
                              std::vector<std::string>& values);

  // The values of one field of an application/x-www-form-urlencoded text:
  // "+" is a blank and %XX a byte; the result is decoded as UTF-8.
  static std::vector<std::string> UrlEncodedValues(std::string_view body, std::string_view field);
  static std::string UrlDecode(std::string_view text);

  // One part of a multipart/form-data body.
  struct Part {
    std::string Name;
    std::string FileName;
    bool IsFile = false;  // a filename parameter was given, even an empty one
    std::string Content;
  };
  // The parts of a multipart body with the given boundary; false when the
  // framing is broken (no opening or closing delimiter, a part without its
  // header block).
  static bool ParseMultipart(std::string_view body, std::string_view boundary,
                             std::vector<Part>& parts);
  // The boundary parameter of a multipart content type, unquoted; empty
  // when there is none.
  static std::string Boundary(std::string_view contentType);
};

}  // namespace varkolin
