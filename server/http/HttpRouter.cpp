/*
 * Holds the route table as a list searched in order, with paths lower-cased and HEAD looked up as
 * GET. Find returns the route, or, for a path known only under other methods, the list that
 * MethodNotAllowed puts in the Allow header. Invoke turns a throwing handler into a 500, and
 * DecodePath and QueryText split a target into its path and query.
 */
#include "server/http/HttpRouter.h"

#include <utility>

#include "language/text/Utf8Text.h"

namespace varkolin {

void HttpRouter::Add(std::string method, std::string path, HttpHandler handler, bool readsBody,
                     HttpRouteKind kind) {
  routes_.push_back(
      Route{std::move(method), Utf8Text::AsciiLower(path), std::move(handler), readsBody, kind});
}

HttpRouter::Match HttpRouter::Find(const std::string& method, std::string_view path) const {
  Match match;
  match.Head = method == "HEAD";
  const std::string routed = match.Head ? std::string("GET") : method;
  const std::string lower = Utf8Text::AsciiLower(path);
  for (const Route& route : routes_) {
    if (route.Path != lower) continue;
    // The first route whose path and method both match wins, so a later duplicate is never
    // reached.
    if (route.Method == routed) {
      match.Found = &route;
      match.PathKnown = false;
      match.Allowed.clear();
      return match;
    }
    match.PathKnown = true;
    // With GET and POST routes on /x, a PUT to /X gets Allowed "GET, POST".
    if (match.Allowed.find(route.Method) == std::string::npos)
      match.Allowed += (match.Allowed.empty() ? "" : ", ") + route.Method;
  }
  return match;
}

HttpResponse HttpRouter::MethodNotAllowed(const std::string& allowed) {
  HttpResponse response;
  response.Status = 405;
  response.SetHeader("Allow", allowed);
  return response;
}

void HttpRouter::Invoke(const HttpHandler& handler, HttpContext& context) {
  try {
    handler(context);
  } catch (...) {
    // The answer carries no text of the exception: it could hold
    // anything, and a header would be the wrong place for it.
    context.Response = HttpResponse{};
    context.Response.Status = 500;
    context.Response.SetContent("Internal Server Error", "text/plain; charset=utf-8");
  }
}

std::string HttpRouter::QueryText(std::string_view target) {
  const std::size_t query = target.find_first_of("?#");
  // A '#' before any '?' leaves no query, so "/a#b?c" gives an empty string.
  if (query == std::string_view::npos || target[query] == '#') return std::string();
  target.remove_prefix(query + 1);
  return std::string(target.substr(0, target.find('#')));
}

std::string HttpRouter::DecodePath(std::string_view target) {
  const std::size_t query = target.find_first_of("?#");
  if (query != std::string_view::npos) target = target.substr(0, query);
  const auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string path;
  path.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    // Only a '%' followed by two hex digits is decoded, and only once: "%2F" gives "/", "%zz"
    // stays as it is, and "%2541" gives "%41".
    if (target[i] == '%' && i + 2 < target.size() && hex(target[i + 1]) >= 0 &&
        hex(target[i + 2]) >= 0) {
      path += static_cast<char>(hex(target[i + 1]) * 16 + hex(target[i + 2]));
      i += 2;
    } else {
      path += target[i];
    }
  }
  return path;
}

}  // namespace varkolin
