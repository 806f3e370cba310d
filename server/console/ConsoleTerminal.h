#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace varkolin {

// The terminal the server may run in: colours for its lines, and a key mode
// that reads one key at a time without echo. Ctrl+C stays a signal in key
// mode (people are told to press it), and the terminal's own settings come
// back on every way out, also on exits that run no destructors (Restore).
class ConsoleTerminal {
 public:
  enum class Colour { Blue, Cyan, Gray, Green, Red, Yellow };

  // The escape sequences; empty when standard output is not a terminal, so
  // redirected output holds plain text.
  static std::string Code(Colour colour);
  static std::string ResetCode();

  // One write and a flush, so a line of one caller is never split by
  // another's. Never fails towards the caller.
  static void Write(std::string_view text) noexcept;

  // While alive, standard input (when it is a terminal) gives keys one at a
  // time without echo.
  class KeyMode {
   public:
    KeyMode();
    ~KeyMode();
    KeyMode(const KeyMode&) = delete;
    KeyMode& operator=(const KeyMode&) = delete;
    bool Active() const { return active_; }

   private:
    bool active_ = false;
  };

  // Puts back the settings standard input had before key mode began; does
  // nothing when key mode never began or was left already.
  static void Restore() noexcept;

  // The bytes of the keys pressed within `wait`, empty when none was;
  // nullopt when no key can be read at all (end of input, no terminal).
  static std::optional<std::string> ReadKeys(std::chrono::milliseconds wait);
};

}  // namespace varkolin
