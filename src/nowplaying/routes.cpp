/*
 * Chooses the reply to a parsed request head and writes the header block that precedes the body.
 * route_request() tests Host, then method, then path, and fills a Response whose body is its own
 * text, a built-in page or a shared picture; body() picks between them. The event stream is only
 * flagged, for the caller to take over. response_head() is separate and takes the body length as
 * an argument, so it needs no Response.
 */
#include "nowplaying/routes.h"

#include <mutex>

#include "nowplaying/pages.h"

namespace spindrel {

namespace {

constexpr std::string_view JSON_TYPE = "application/json; charset=utf-8";
constexpr std::string_view HTML_TYPE = "text/html; charset=utf-8";

std::string_view reason(int code) {
  switch (code) {
    case 200: return "OK";
    case 204: return "No Content";
    case 304: return "Not Modified";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Internal Server Error";
  }
}

Response json_reply(int code, std::string_view type, std::string body) {
  Response r;
  r.code = code;
  r.content_type = type;
  r.text = std::move(body);
  return r;
}

Response page(std::string_view text) {
  Response r;
  r.content_type = HTML_TYPE;
  r.fixed = text;
  return r;
}

// A MIME text from a tag goes into a header line: anything but visible
// ASCII (a line break above all) would let a tag write headers of its own.
std::string_view safe_mime(const std::string& mime) {
  // Bytes from 0x80 up fail one test or the other, whether char is signed (negative) or unsigned
  // (above 0x7E).
  for (char c : mime)
    if (c < 0x20 || c > 0x7E) return "application/octet-stream";
  return mime;
}

Response picture(const ImagePtr& image, const std::optional<std::string>& if_none_match) {
  Response r;
  if (!image) {
    r.code = 204;
    return r;
  }
  // The quotes are part of an entity tag, so they belong in both the header and the comparison.
  std::string tag = "\"" + hash_hex(image->hash) + "\"";
  r.headers.emplace_back("ETag", tag);
  // The match is exact: a list of tags, a weak W/ tag or "*" gets the full picture with 200.
  if (if_none_match && *if_none_match == tag) {
    r.code = 304;
    return r;
  }
  r.content_type = safe_mime(image->mime);
  // content_type may be a view into this image's own mime, so the Response must hold the pointer
  // for as long as the view is used.
  r.image = image;
  return r;
}

}  // namespace

// The view may point into `text`, so it must not outlive this Response or a change to it. A
// picture wins even when its bytes are empty.
std::string_view Response::body() const {
  if (image) return image->bytes;
  if (!fixed.empty()) return fixed;
  return text;
}

// The order decides the code: a foreign Host gets 403 whatever it asks, OPTIONS gets 204 on every
// path, and POST to an unknown path gets 405, not 404. The path has lost its query by now, so
// "/overlay?theme=light" matches "/overlay".
Routed route_request(const RequestHead& head, const NowPlayingShared& shared, std::string_view configured_host,
                     NowPlayingBody& now_playing_body) {
  Routed out;
  auto& r = out.response;
  if (!host_allowed(head.host, configured_host)) {
    r = json_reply(403, "application/json", R"({"error":"forbidden"})");
  } else if (head.method == "OPTIONS") {
    r.code = 204;
  } else if (head.method != "GET") {
    r = json_reply(405, "application/json", R"({"error":"method not allowed"})");
  } else if (head.path == "/overlay" || head.path == "/overlay/") {
    r = page(overlay_page());
  } else if (head.path == "/gallery" || head.path == "/gallery/") {
    r = page(gallery_page());
  } else if (head.path == "/api/now-playing") {
    r = json_reply(200, JSON_TYPE, now_playing_body.build(shared));
  } else if (head.path == "/api/health") {
    r = json_reply(200, JSON_TYPE, R"({"ok":true,"version":")" + shared.version + R"("})");
  } else if (head.path == "/api/cover") {
    r = picture(shared.cover(), head.if_none_match);
  } else if (head.path == "/api/background") {
    r = picture(shared.background(), head.if_none_match);
  } else if (head.path == "/api/events") {
    out.events = true;
  } else {
    r = json_reply(404, "application/json", R"({"error":"not found"})");
  }
  return out;
}

std::string response_head(int code, std::string_view content_type, const HeaderList& headers, std::size_t length,
                          bool keep_alive) {
  // Room for the fixed lines, the longest status and length, and the rest.
  std::size_t size = 160 + content_type.size();
  // Four more bytes per header: colon, space, CR and LF.
  for (const auto& [name, value] : headers) size += name.size() + value.size() + 4;
  std::string head;
  head.reserve(size);
  head += "HTTP/1.1 ";
  head += std::to_string(code);
  head += ' ';
  head += reason(code);
  head += "\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-store\r\nConnection: ";
  head += keep_alive ? "keep-alive\r\n" : "close\r\n";
  // Replies with 204 or 304 leave the type empty and so carry no Content-Type line.
  if (!content_type.empty()) {
    head += "Content-Type: ";
    head += content_type;
    head += "\r\n";
  }
  for (const auto& [name, value] : headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "Content-Length: ";
  head += std::to_string(length);
  head += "\r\n\r\n";
  return head;
}

}  // namespace spindrel
