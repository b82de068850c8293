#pragma once
// What the server answers to one request head: the route table, the reply
// heads byte for byte and the bodies.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nowplaying/now_playing_body.h"
#include "nowplaying/request.h"
#include "nowplaying/shared.h"

namespace spindrel {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Response {
  int code = 200;
  std::string_view content_type;  // a constant or the picture's own; empty: no Content-Type line
  HeaderList headers;
  std::string text;          // the body, unless one of the two below is set
  std::string_view fixed;    // a page built into the program
  ImagePtr image;            // a picture, shared, not copied

  std::string_view body() const;
};

// "/api/events" is answered by the event stream instead of a Response.
struct Routed {
  bool events = false;
  Response response;
};

// `now_playing_body` is the calling thread's own.
Routed route_request(const RequestHead& head, const NowPlayingShared& shared, std::string_view configured_host,
                     NowPlayingBody& now_playing_body);

// Status line, the three fixed headers (Connection: keep-alive or close),
// Content-Type, extras, Content-Length.
std::string response_head(int code, std::string_view content_type, const HeaderList& headers, std::size_t length,
                          bool keep_alive = false);

inline constexpr std::string_view EVENT_STREAM_HEAD =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
    "Access-Control-Allow-Origin: *\r\nConnection: keep-alive\r\n\r\n";

}  // namespace spindrel
