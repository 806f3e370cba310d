#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varkolin {

// Reads request bodies for the routes that take one, never holding more than
// the cap in memory, whatever the body's declared length or transfer form.
class RequestBody {
 public:
  // Bodies and forms larger than this are refused with 413. Programs are a
  // few kilobytes; a data table of a hundred thousand rows stays well below.
  static constexpr std::size_t kMaxBytes = 32u * 1024u * 1024u;

  enum class Status {
    Ok,
    TooLarge,    // over kMaxBytes: answer 413
    Unreadable,  // broken framing, a bad multipart body, a lost connection
  };

  // A form content type: URL-encoded or multipart form data (any case).
  static bool HasFormContentType(const httplib::Request& request);
  static bool IsUrlEncodedForm(const httplib::Request& request);

  // The raw body bytes. No reader means no body.
  static Status ReadRaw(const httplib::Request& request, httplib::Response& response,
                        const httplib::ContentReader* reader, std::string& bytes);

  // Every value of one form field, in order (names compared without regard
  // to ASCII case, as form readers do); file parts are not form fields.
  static Status ReadFormField(const httplib::Request& request, httplib::Response& response,
                              const httplib::ContentReader* reader, std::string_view field,
                              std::vector<std::string>& values);

  // Reads and discards the body so the connection can carry the next request.
  static void Drain(const httplib::Request& request, httplib::Response& response,
                    const httplib::ContentReader* reader);

  // The values of one field of an application/x-www-form-urlencoded text:
  // "+" is a blank and %XX a byte; the result is decoded as UTF-8.
  static std::vector<std::string> UrlEncodedValues(std::string_view body, std::string_view field);
  static std::string UrlDecode(std::string_view text);
};

}  // namespace varkolin
