/*
 * Decides whether the server's port is taken and, when it is, tells the user what holds it.
 * IsPortInUse first looks for an IPv4 listener in the kernel's /proc/net/tcp table and then tries
 * to bind a throwaway socket; either a found listener or a failed bind counts as in use.
 * ProbePortConflict sends GET /version to the occupant and tells a running copy of this engine
 * apart from another program by the "engine" and "version" fields of its JSON answer.
 * WaitForKeyOrTimeout keeps that message on screen until a key press, the timeout or a pending
 * stop signal.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <rapidjson/document.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>

#include "language/text/Utf8Text.h"
#include "server/Program.h"
#include "server/StopSignalWatcher.h"
#include "server/console/ConsoleTerminal.h"

namespace varkolin {

namespace {

using Colour = ConsoleTerminal::Colour;

// A listener of /proc/net/tcp on `port` whose local address is `address`
// or 0.0.0.0. Lines read "sl local rem st ...", the local address as
// "XXXXXXXX:PPPP": the address's four bytes as the kernel holds them (so
// read back as a 32-bit word they are the in_addr value of this machine)
// and the port in hex; the state 0A is LISTEN.
bool ListenerInTable(const in_addr& address, int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  // When the table cannot be read, this returns false and leaves the decision to the bind test.
  if (!std::getline(table, line)) return false;  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    // Lines that do not parse, or whose state is not LISTEN, are skipped. IPv6 listeners live in a
    // separate table that is not read here.
    if (!(fields >> slot >> local >> remote >> state) || state != "0A") continue;
    const std::size_t colon = local.find(':');
    // The address must be exactly eight hex digits ahead of the colon.
    if (colon != 8) continue;
    try {
      const unsigned long rawAddress = std::stoul(local.substr(0, 8), nullptr, 16);
      // The port is hex, so "0050" is 80. A malformed field makes stoul throw, and the catch below
      // skips that line.
      const unsigned long rawPort = std::stoul(local.substr(colon + 1), nullptr, 16);
      if (static_cast<int>(rawPort) != port) continue;
      const auto listening = static_cast<in_addr_t>(rawAddress);
      // The raw word is compared with s_addr without a byte swap, because both hold the address in
      // the machine's in-memory order. A wildcard listener counts too, since it holds the port on
      // every address.
      if (listening == address.s_addr || listening == htonl(INADDR_ANY)) return true;
    } catch (...) {
      continue;
    }
  }
  return false;
}

std::string MemberText(const rapidjson::Value& object, const char* name, bool& wellFormed) {
  const auto member = object.FindMember(name);
  // A missing or null member gives empty text and leaves wellFormed as it is. A value of another
  // type clears wellFormed, so the answer counts as coming from a foreign program.
  if (member == object.MemberEnd() || member->value.IsNull()) return std::string();
  if (!member->value.IsString()) {
    wellFormed = false;
    return std::string();
  }
  return std::string(member->value.GetString(), member->value.GetStringLength());
}

// GET /version of whatever listens on the port, each step within two
// seconds; the body of a 2xx answer, nullopt for anything else.
std::optional<std::string> GetVersionText(const std::string& host, int port) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  namespace http = beast::http;
  // Connect, write and read each get their own expiry, so the whole probe takes at most about six
  // seconds.
  constexpr std::chrono::seconds kPatience{2};
  asio::io_context io;
  beast::tcp_stream stream(io);
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(host),
                                         static_cast<unsigned short>(port));
  beast::error_code failed;
  bool done = false;
  const auto runStep = [&] {
    // A finished run leaves the io_context stopped, so each step must restart it. A step succeeds
    // only if its handler ran without an error, and an expiry arrives as an error code.
    io.restart();
    io.run();
    return done && !failed;
  };

  stream.expires_after(kPatience);
  stream.async_connect(endpoint, [&](beast::error_code ec) {
    failed = ec;
    done = true;
  });
  if (!runStep()) return std::nullopt;

  http::request<http::empty_body> request(http::verb::get, "/version", 11);
  // The Host header carries host:port. The engine's Host check accepts only loopback names with
  // its own port, so this must match what it listens on.
  request.set(http::field::host, host + ":" + std::to_string(port));
  done = false;
  stream.expires_after(kPatience);
  http::async_write(stream, request, [&](beast::error_code ec, std::size_t) {
    failed = ec;
    done = true;
  });
  if (!runStep()) return std::nullopt;

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Bodies over 64 KiB fail the read, and the result is nullopt.
  parser.body_limit(64 * 1024);
  done = false;
  stream.expires_after(kPatience);
  http::async_read(stream, buffer, parser, [&](beast::error_code ec, std::size_t) {
    failed = ec;
    done = true;
  });
  if (!runStep()) return std::nullopt;
  const unsigned status = parser.get().result_int();
  if (status < 200 || status > 299) return std::nullopt;
  return parser.get().body();
}

void WriteLine(std::string& out, Colour colour, const std::string& line) {
  // No reset is written per line; ProbePortConflict appends a single reset after the last line.
  out += ConsoleTerminal::Code(colour);
  out += line;
  out += '\n';
}

}  // namespace

bool Program::IsPortInUse(const std::string& address, int port) {
  in_addr ipv4{};
  // Text that is not IPv4 is tried as IPv6 below. Text that parses as neither leaves the socket
  // unbound and so reports the port as in use.
  const bool isIpv4 = inet_pton(AF_INET, address.c_str(), &ipv4) == 1;
  if (isIpv4 && ListenerInTable(ipv4, port)) return true;

  const int family = isIpv4 ? AF_INET : AF_INET6;
  const int probe = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A socket that cannot be created counts as in use.
  if (probe < 0) return true;
  // As the host binds: a socket of a stopped copy still in TIME_WAIT is no
  // conflict.
  const int on = 1;
  setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  bool bound = false;
  if (isIpv4) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr = ipv4;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    bound = bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  } else {
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    at.sin6_port = htons(static_cast<std::uint16_t>(port));
    bound = inet_pton(AF_INET6, address.c_str(), &at.sin6_addr) == 1 &&
            bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }
  // The probe is closed before returning, so the check never keeps the port.
  close(probe);
  return !bound;
}

void Program::ProbePortConflict(const std::string& host, int port) {
  try {
    std::string engine;
    std::string version;
    // This becomes true only once the body parses as a JSON object, and MemberText may clear it
    // again. Any throw during the fetch or parse also leaves the occupant treated as another
    // program.
    bool wellFormed = false;
    try {
      const std::optional<std::string> body = GetVersionText(host, port);
      if (body) {
        rapidjson::Document document;
        document.Parse(body->data(), body->size());
        if (!document.HasParseError() && document.IsObject()) {
          wellFormed = true;
          version = MemberText(document, "version", wellFormed);
          engine = MemberText(document, "engine", wellFormed);
        }
      }
    } catch (...) {
      wellFormed = false;
    }

    // The suggested port is simply the next one up.
    const std::string nextPort = std::to_string(port + 1);
    std::string out;
    // The engine name is compared ignoring ASCII case. The version must equal kVersion exactly for
    // the "already running" note; any other version gets the hint for running beside it.
    if (wellFormed && Utf8Text::EqualsIgnoreAsciiCase(engine, "Varkolin")) {
      const std::string address = "http://" + host + ":" + std::to_string(port) + "/";
      if (version == kVersion) {
        WriteLine(out, Colour::Yellow,
                  "\nNote: Varkolin engine v" + version + " is ALREADY running.");
        WriteLine(out, Colour::Yellow, " * Navigate your web browser to " + address);
      } else {
        WriteLine(out, Colour::Yellow,
                  "\nNote: Varkolin engine v" + version + " is currently running at " + address);
        WriteLine(out, Colour::Yellow,
                  " * To run this version (v" + std::string(kVersion) +
                      ") in parallel, start the engine with a different port, e.g.:");
        WriteLine(out, Colour::Cyan, "   varkolin " + nextPort);
      }
    } else {
      WriteLine(out, Colour::Red,
                "\n[PORT CONFLICT] Port " + std::to_string(port) +
                    " is occupied by another application.");
      WriteLine(out, Colour::Yellow, "Suggest launching Varkolin on a different port:");
      WriteLine(out, Colour::Cyan, "  varkolin " + nextPort);
    }
    out += ConsoleTerminal::ResetCode();
    ConsoleTerminal::Write(out);
  } catch (...) {
  }
}

void Program::WaitForKeyOrTimeout(int seconds) {
  ConsoleTerminal::Write("\nPress any key to exit...");
  ConsoleTerminal::KeyMode keys;
  // The prompt above is printed even when no key can be read, in which case this returns at once.
  if (!keys.Active()) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline && !StopSignalWatcher::StopSignalPending()) {
    const std::optional<std::string> pressed =
        ConsoleTerminal::ReadKeys(std::chrono::milliseconds(100));
    // A nullopt means no read was possible and a non-empty string is a key; both end the wait. An
    // empty string means 100 ms passed with no key.
    if (!pressed || !pressed->empty()) break;
  }
}

}  // namespace varkolin
