/*
 * Reads HTTP request bodies through the library's content reader, counting every byte against
 * kMaxBytes, and pulls the values of one form field out of URL-encoded or multipart bodies.
 * ReadFormField sends a URL-encoded body through ReadRaw and then UrlEncodedValues, which splits
 * it on '&' and decodes each side with UrlDecode; multipart bodies are read part by part instead.
 * A failed read in ReadRaw or ReadFormField goes through ReadFailure, which picks TooLarge or
 * Unreadable and clears response.status. Drain consumes a body that will not be used.
 */
#include "RequestBody.h"

#include <utility>

#include "BomTextDecoder.h"
#include "Utf8Text.h"

namespace varkolin {

namespace {

// Drops any parameters after ';', so "Application/X-WWW-Form-Urlencoded; charset=UTF-8" becomes
// "application/x-www-form-urlencoded".
std::string MediaType(const httplib::Request& request) {
  std::string type = request.get_header_value("Content-Type");
  const std::size_t semicolon = type.find(';');
  if (semicolon != std::string::npos) type.resize(semicolon);
  return Utf8Text::AsciiLower(Utf8Text::Trim(type));
}

// The library reports a failed read as 400, or 413 for a declared length
// over its limit; a refusal by our own receiver is ours to name.
RequestBody::Status ReadFailure(httplib::Response& response, bool overCap) {
  const bool tooLarge = overCap || response.status == 413;
  // Setting -1 leaves the caller to choose the answer from the returned Status.
  response.status = -1;
  return tooLarge ? RequestBody::Status::TooLarge : RequestBody::Status::Unreadable;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool RequestBody::IsUrlEncodedForm(const httplib::Request& request) {
  return MediaType(request) == "application/x-www-form-urlencoded";
}

bool RequestBody::HasFormContentType(const httplib::Request& request) {
  const std::string type = MediaType(request);
  return type == "application/x-www-form-urlencoded" || type == "multipart/form-data";
}

RequestBody::Status RequestBody::ReadRaw(const httplib::Request& request, httplib::Response& response,
                                         const httplib::ContentReader* reader, std::string& bytes) {
  bytes.clear();
  if (reader == nullptr) return Status::Ok;
  // The library parses multipart bodies itself and has no raw view of them.
  if (request.is_multipart_form_data()) {
    Drain(request, response, reader);
    return Status::Unreadable;
  }
  bool overCap = false;
  const bool ok = (*reader)([&](const char* data, std::size_t length) {
    // bytes.size() never exceeds kMaxBytes, so this subtraction cannot wrap, whereas bytes.size()
    // + length could overflow.
    if (length > kMaxBytes - bytes.size()) {
      overCap = true;
      return false;
    }
    bytes.append(data, length);
    return true;
  });
  if (!ok || overCap) {
    bytes.clear();
    return ReadFailure(response, overCap);
  }
  return Status::Ok;
}

RequestBody::Status RequestBody::ReadFormField(const httplib::Request& request,
                                               httplib::Response& response,
                                               const httplib::ContentReader* reader,
                                               std::string_view field,
                                               std::vector<std::string>& values) {
  values.clear();
  if (reader == nullptr) return Status::Ok;
  if (!request.is_multipart_form_data()) {
    std::string body;
    const Status status = ReadRaw(request, response, reader, body);
    if (status == Status::Ok) values = UrlEncodedValues(body, field);
    return status;
  }

  // Multipart: keep only the parts named `field` that are not files, and
  // count every byte seen so a body of many small parts is capped as well.
  std::size_t seen = 0;
  bool overCap = false;
  bool keep = false;
  const bool ok = (*reader)(
      [&](const httplib::MultipartFormData& part) {
        // Part names, file names and content types also count toward the cap, so many empty parts
        // cannot slip past it.
        seen += part.name.size() + part.filename.size() + part.content_type.size();
        if (seen > kMaxBytes) {
          overCap = true;
          return false;
        }
        // keep is reset for each part, so values.back() in the content callback is always the
        // entry added for the current kept part.
        keep = part.filename.empty() && Utf8Text::EqualsIgnoreAsciiCase(part.name, field);
        if (keep) values.emplace_back();
        return true;
      },
      [&](const char* data, std::size_t length) {
        if (length > kMaxBytes - seen) {
          overCap = true;
          return false;
        }
        seen += length;
        if (keep) values.back().append(data, length);
        return true;
      });
  if (!ok || overCap) {
    values.clear();
    return ReadFailure(response, overCap);
  }
  // Chunks can split a multibyte character, so each value is sanitized only once it is whole.
  for (std::string& value : values) value = BomTextDecoder::SanitizeUtf8(value);
  return Status::Ok;
}

void RequestBody::Drain(const httplib::Request& request, httplib::Response& response,
                        const httplib::ContentReader* reader) {
  if (reader == nullptr) return;
  std::size_t seen = 0;
  const auto count = [&](const char*, std::size_t length) {
    // Stops reading once the cap is passed; the read's result is ignored.
    if (length > kMaxBytes - seen) return false;
    seen += length;
    return true;
  };
  if (request.is_multipart_form_data()) {
    (*reader)([](const httplib::MultipartFormData&) { return true; }, count);
  } else {
    (*reader)(count);
  }
  // Whatever the read says, the answer is the caller's.
  response.status = -1;
}

std::string RequestBody::UrlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  // Decoded %XX bytes may form invalid UTF-8, so the result is sanitized.
  return BomTextDecoder::SanitizeUtf8(out);
}

std::vector<std::string> RequestBody::UrlEncodedValues(std::string_view body, std::string_view field) {
  std::vector<std::string> values;
  std::size_t start = 0;
  // The "<=" lets a final empty pair be seen and skipped; after the last pair, start is size + 1
  // and the loop ends. For "a=1&b&a=2", field "a" gives {"1","2"} and field "b" gives {""}.
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view pair = body.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t equals = pair.find('=');
      // With no '=', substr(0, npos) makes the whole pair the name.
      const std::string name = UrlDecode(pair.substr(0, equals));
      if (Utf8Text::EqualsIgnoreAsciiCase(name, field)) {
        values.push_back(equals == std::string_view::npos ? std::string() : UrlDecode(pair.substr(equals + 1)));
      }
    }
    start = end + 1;
  }
  return values;
}

}  // namespace varkolin
