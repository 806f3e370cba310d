/*
 * Turns request bodies into text and form values. Raw bodies take a fast path when they are plain
 * UTF-8. URL-encoded forms are split on '&' and '=' and percent-decoded, and multipart bodies are
 * cut at their boundary delimiters into parts named by Content-Disposition. ReadFormField picks
 * the form kind by media type and gathers one field's values.
 */
#include "server/http/RequestBody.h"

#include <utility>

#include "language/text/Utf8Text.h"
#include "server/common/BomTextDecoder.h"

namespace varkolin {

namespace {

// Parameters after the first ';' are dropped, then the rest is trimmed and lowercased:
// "Multipart/Form-Data; boundary=x" gives "multipart/form-data".
std::string MediaType(const HttpRequest& request) {
  std::string type = request.Header("Content-Type");
  const std::size_t semicolon = type.find(';');
  if (semicolon != std::string::npos) type.resize(semicolon);
  return Utf8Text::AsciiLower(Utf8Text::Trim(type));
}

// -1 marks a non-hex digit, which callers test for before combining two digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of one parameter (`name=value` or `name="value"`) of a header
// value such as `form-data; name="program"`, read left to right so that a
// quoted value may hold ';' or '='. found says whether it exists.
std::string Parameter(std::string_view header, std::string_view name, bool& found) {
  found = false;
  // Parameters only start after a ';', so the media type or disposition in front is never read as
  // a key.
  std::size_t at = header.find(';');
  while (at != std::string_view::npos && at < header.size()) {
    ++at;
    const std::size_t keyEnd = header.find_first_of("=;", at);
    const std::string_view key = Utf8Text::Trim(
        header.substr(at, keyEnd == std::string_view::npos ? std::string_view::npos : keyEnd - at));
    // A key with no '=' before the next ';' or the end has no value and is skipped.
    if (keyEnd == std::string_view::npos || header[keyEnd] == ';') {
      at = keyEnd;
      continue;
    }
    std::size_t v = keyEnd + 1;
    while (v < header.size() && (header[v] == ' ' || header[v] == '\t')) ++v;
    std::string value;
    if (v < header.size() && header[v] == '"') {
      for (++v; v < header.size() && header[v] != '"'; ++v) {
        // A backslash takes the next character as it stands, so a quoted a\"b yields a"b.
        if (header[v] == '\\' && v + 1 < header.size()) ++v;
        value += header[v];
      }
      // The next ';' is sought from the closing quote, so ones inside the quotes never split; an
      // unclosed quote leaves v at the end and ends the loop.
      at = header.find(';', v);
    } else {
      const std::size_t end = header.find(';', v);
      value = std::string(Utf8Text::Trim(
          header.substr(v, end == std::string_view::npos ? std::string_view::npos : end - v)));
      at = end;
    }
    if (Utf8Text::EqualsIgnoreAsciiCase(key, name)) {
      found = true;
      return value;
    }
  }
  return std::string();
}

// Counts the code points of well-formed UTF-8; false at the first byte
// that needs a closer look (bad UTF-8, or U+FFFD written out, which the
// decoder reports alike).
bool CountWellFormed(std::string_view bytes, std::size_t& count) {
  std::size_t pos = 0;
  count = 0;
  while (pos < bytes.size()) {
    const std::size_t end = Utf8Text::AsciiRunEnd(bytes, pos);
    count += end - pos;
    pos = end;
    if (pos == bytes.size()) break;
    // DecodeNext moves pos past the whole sequence, so each non-ASCII code point adds one to the
    // count.
    if (Utf8Text::DecodeNext(bytes, pos) == Utf8Text::kReplacement) return false;
    ++count;
  }
  return true;
}

}  // namespace

RequestBody::Text RequestBody::DecodeText(std::string_view bytes) {
  Text text;
  // Every byte-order mark begins with one of these bytes.
  const auto first = bytes.empty() ? 0x20u : static_cast<unsigned char>(bytes.front());
  const bool mayHaveMark = first == 0xEF || first == 0xFE || first == 0xFF || first == 0x00;
  // Well-formed UTF-8 with no possible mark is copied as it stands, with the count from the same
  // pass; anything else goes through the decoder and is counted again.
  if (!mayHaveMark && CountWellFormed(bytes, text.CodePoints)) {
    text.Utf8.assign(bytes);
    return text;
  }
  text.Utf8 = BomTextDecoder::Decode(bytes);
  text.CodePoints = BomTextDecoder::CharacterCount(text.Utf8);
  return text;
}

bool RequestBody::IsUrlEncodedForm(const HttpRequest& request) {
  return MediaType(request) == "application/x-www-form-urlencoded";
}

bool RequestBody::HasFormContentType(const HttpRequest& request) {
  const std::string type = MediaType(request);
  return type == "application/x-www-form-urlencoded" || type == "multipart/form-data";
}

std::string RequestBody::Boundary(std::string_view contentType) {
  bool found = false;
  return Parameter(contentType, "boundary", found);
}

bool RequestBody::ParseMultipart(std::string_view body, std::string_view boundary,
                                 std::vector<Part>& parts) {
  parts.clear();
  if (boundary.empty()) return false;
  const std::string delimiter = "--" + std::string(boundary);
  // The first delimiter opens the body (a preamble before it is ignored).
  std::size_t at = body.find(delimiter);
  if (at == std::string_view::npos) return false;
  // A delimiter found after the start must follow a CRLF; one found at offset 1 fails the at < 2
  // test.
  if (at != 0 && (at < 2 || body.substr(at - 2, 2) != "\r\n")) return false;
  const std::string between = "\r\n" + delimiter;
  for (;;) {
    at += delimiter.size();
    // Two dashes right after a delimiter close the body; anything after them is ignored.
    if (body.substr(at, 2) == "--") return true;  // the closing delimiter
    // Transport padding, then the line end that starts the part.
    while (at < body.size() && (body[at] == ' ' || body[at] == '\t')) ++at;
    if (body.substr(at, 2) != "\r\n") return false;
    at += 2;
    const std::size_t headersEnd = body.find("\r\n\r\n", at);
    // Content ends at CRLF plus delimiter, so the delimiter text inside a part without a CRLF
    // before it does not end the part.
    const std::size_t contentEnd = body.find(between, at);
    if (contentEnd == std::string_view::npos) return false;
    Part part;
    std::size_t contentStart = 0;
    if (body.substr(at, 2) == "\r\n") {
      contentStart = at + 2;  // a part without header lines
    } else if (headersEnd != std::string_view::npos && headersEnd < contentEnd) {
      contentStart = headersEnd + 4;
      std::string_view headers = body.substr(at, headersEnd - at);
      while (!headers.empty()) {
        const std::size_t end = headers.find("\r\n");
        const std::string_view line = headers.substr(0, end);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            Utf8Text::EqualsIgnoreAsciiCase(Utf8Text::Trim(line.substr(0, colon)),
                                            "Content-Disposition")) {
          const std::string_view value = line.substr(colon + 1);
          bool found = false;
          part.Name = Parameter(value, "name", found);
          // The found flag goes straight into IsFile, so filename="" still marks a file part.
          part.FileName = Parameter(value, "filename", part.IsFile);
        }
        if (end == std::string_view::npos) break;
        headers.remove_prefix(end + 2);
      }
    } else {
      return false;
    }
    part.Content = std::string(body.substr(contentStart, contentEnd - contentStart));
    parts.push_back(std::move(part));
    // Back to the delimiter itself, past its CRLF, so the loop's next step skips it.
    at = contentEnd + 2;
  }
}

RequestBody::Status RequestBody::ReadFormField(const HttpRequest& request, std::string_view field,
                                               std::vector<std::string>& values) {
  values.clear();
  if (IsUrlEncodedForm(request)) {
    values = UrlEncodedValues(request.Body, field);
    return Status::Ok;
  }
  std::vector<Part> parts;
  // A missing or empty boundary makes ParseMultipart fail, so the request is Unreadable.
  if (!ParseMultipart(request.Body, Boundary(request.Header("Content-Type")), parts)) {
    return Status::Unreadable;
  }
  for (const Part& part : parts) {
    if (!part.IsFile && Utf8Text::EqualsIgnoreAsciiCase(part.Name, field)) {
      values.push_back(BomTextDecoder::SanitizeUtf8(part.Content));
    }
  }
  return Status::Ok;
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
  // Percent-decoding can produce bytes that are not UTF-8, so the result is sanitized.
  return BomTextDecoder::SanitizeUtf8(out);
}

std::vector<std::string> RequestBody::UrlEncodedValues(std::string_view body,
                                                       std::string_view field) {
  std::vector<std::string> values;
  std::size_t start = 0;
  // The loop runs once more after the last '&' for the pair after it; end reaching the size pushes
  // start past it and stops the loop.
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view pair = body.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t equals = pair.find('=');
      // A pair without '=' is a name alone and gives an empty value when it matches.
      const std::string name = UrlDecode(pair.substr(0, equals));
      if (Utf8Text::EqualsIgnoreAsciiCase(name, field)) {
        values.push_back(equals == std::string_view::npos ? std::string()
                                                          : UrlDecode(pair.substr(equals + 1)));
      }
    }
    start = end + 1;
  }
  return values;
}

}  // namespace varkolin
