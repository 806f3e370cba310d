#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varkolin {

// Turns bytes from a client or a file into UTF-8 text. A byte-order mark of
// UTF-8, UTF-16 or UTF-32 (either byte order) decides the encoding and is
// dropped; without one the bytes are UTF-8. Whatever does not decode becomes
// U+FFFD, so everything downstream only ever sees well-formed UTF-8.
class BomTextDecoder {
 public:
  static std::string Decode(std::string_view bytes);

  // Well-formed UTF-8 in, the same text out; bad sequences become U+FFFD.
  static std::string SanitizeUtf8(std::string_view bytes);

  // Length in characters (code points) of well-formed UTF-8 text.
  static std::size_t CharacterCount(std::string_view utf8);
};

}  // namespace varkolin
