/*
 * Runs the now-playing HTTP server on a loopback port and checks what a raw socket client gets
 * back, often byte for byte. Small helpers build the expected replies, and the fixture holds the
 * server together with the state it serves, which tests change directly under its locks. A test
 * that needs other limits stops the server, edits the options and calls start() again, which also
 * renews the port. Later tests fill the server's places with silent, stalled or streaming clients
 * and check that a newcomer is still answered. The last ones cover the event queue and binding.
 */
#include "nowplaying/http_server.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "nowplaying/pages.h"
#include "nowplaying/routes.h"
#include "nowplaying/raw_client.h"

namespace spindrel {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;

const std::string FIXED = "Access-Control-Allow-Origin: *\r\nCache-Control: no-store\r\nConnection: close\r\n";

std::string head(std::string status, std::string rest) { return "HTTP/1.1 " + status + "\r\n" + FIXED + rest; }

// The type goes into the head as it stands, so a caller can add a header after it:
// image/png\r\nETag: ... yields two lines. An empty type leaves the Content-Type line out.
std::string reply(std::string status, std::string type, std::string body) {
  return head(status, (type.empty() ? "" : "Content-Type: " + type + "\r\n") +
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// Must stay below FIXED: globals of one file are initialised in the order they are defined.
const std::string NOT_FOUND = reply("404 Not Found", "application/json", R"({"error":"not found"})");
const std::string NOT_ALLOWED = reply("405 Method Not Allowed", "application/json", R"({"error":"method not allowed"})");
const std::string HEALTH = reply("200 OK", "application/json; charset=utf-8", R"({"ok":true,"version":"0.10.3"})");

// The same reply on a connection the server keeps for the next request.
std::string kept(std::string response) {
  const std::string close = "Connection: close\r\n";
  // Expects the close line to be present, as head() puts it in; replace() throws when find()
  // returns npos.
  response.replace(response.find(close), close.size(), "Connection: keep-alive\r\n");
  return response;
}

// One reply read by its Content-Length, whether or not the server closes.
std::string read_reply(RawClient& client, std::chrono::milliseconds limit = 5000ms) {
  std::string head = client.read_until("\r\n\r\n", limit);
  auto at = head.find("Content-Length: ");
  if (at == std::string::npos) return head;
  // 16 is the length of "Content-Length: ", and stoul() stops at the carriage return. Reading by
  // length is needed because a kept connection gives no end of file to wait for.
  return head + client.read_bytes(std::stoul(head.substr(at + 16)), limit);
}

// SetUp() starts a server with short time-outs. The shared state outlives a restart, so a cover
// set earlier is still served by the next server.
class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shared = make_now_playing_shared(std::make_shared<SharedStatus>(), "0.10.3");
    start();
  }

  void start() {
    // Port 0 asks the system for a free port, so the number is known only after binding. The
    // options are handed over here, so a test sets them before start().
    auto bound = HttpServer::bind("127.0.0.1", 0, shared, options);
    ASSERT_TRUE(bound) << bound.error();
    server = *bound;
    server->start();
    port = server->port();
  }

  std::string exchange(const std::string& request) {
    RawClient client(port);
    EXPECT_TRUE(client.connected());
    client.send(request);
    return read_reply(client);
  }

  void set_cover(std::string bytes, std::string mime) {
    std::unique_lock guard(shared->cover_lock);
    // The tests expect the ETag to be this hash of the bytes. A new image replaces the pointer,
    // and the old one is left unchanged.
    shared->cover_image = std::make_shared<const EmbeddedImage>(EmbeddedImage{bytes, mime, fnv1a64(bytes)});
  }

  std::size_t subscriber_count() {
    std::lock_guard guard(shared->subscribers_lock);
    return shared->subscribers.size();
  }

  HttpServerOptions options = [] {
    HttpServerOptions o;
    o.receive_timeout = 300ms;
    o.heartbeat = 150ms;
    o.threads = 2;
    return o;
  }();
  std::shared_ptr<NowPlayingShared> shared;
  std::shared_ptr<HttpServer> server;
  std::uint16_t port = 0;
};

// The cases pin down the matching rules: method and path are case-sensitive, a page route accepts
// one trailing slash but not two, and the query is ignored. A wrong method gives 405 even for
// HEAD, body included. A missing Host is accepted, while a foreign one gives 403 even for OPTIONS.
TEST_F(HttpServerTest, RoutesAnswerWithExactBytes) {
  const std::string overlay = reply("200 OK", "text/html; charset=utf-8", std::string(overlay_page()));
  const std::string gallery = reply("200 OK", "text/html; charset=utf-8", std::string(gallery_page()));
  struct Case {
    std::string request, response;
  } cases[] = {
      {"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:8321\r\n\r\n", kept(HEALTH)},
      {"GET /api/health?x=1&y HTTP/1.0\r\n\r\n", HEALTH},
      {"GET /api/health HTTP/1.1\r\nHost: localhost:8321\r\n\r\n", kept(HEALTH)},
      {"GET /api/health HTTP/1.1\r\nHost: [::1]:8321\r\n\r\n", kept(HEALTH)},
      {"HEAD /api/health HTTP/1.1\r\n\r\n", kept(NOT_ALLOWED)},
      {"get /api/health HTTP/1.1\r\n\r\n", kept(NOT_ALLOWED)},
      {"POST /api/health HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", NOT_ALLOWED},
      {"GET /API/HEALTH HTTP/1.1\r\n\r\n", kept(NOT_FOUND)},
      {"GET /overlay// HTTP/1.1\r\n\r\n", kept(NOT_FOUND)},
      {"GET\r\n\r\n", NOT_FOUND},
      {"GET /api/health\r\n\r\n", HEALTH},
      {"OPTIONS /whatever HTTP/1.1\r\n\r\n", kept(head("204 No Content", "Content-Length: 0\r\n\r\n"))},
      {"GET /api/cover HTTP/1.1\r\n\r\n", kept(head("204 No Content", "Content-Length: 0\r\n\r\n"))},
      {"GET /api/background HTTP/1.1\r\n\r\n", kept(head("204 No Content", "Content-Length: 0\r\n\r\n"))},
      {"GET /overlay HTTP/1.1\r\n\r\n", kept(overlay)},
      {"GET /overlay/?theme=light HTTP/1.1\r\n\r\n", kept(overlay)},
      {"GET /gallery/ HTTP/1.1\r\n\r\n", kept(gallery)},
      // A page on a foreign name (DNS rebinding) is refused.
      {"GET /api/now-playing HTTP/1.1\r\nHost: attacker.example:8321\r\n\r\n",
       reply("403 Forbidden", "application/json", R"({"error":"forbidden"})")},
      {"OPTIONS / HTTP/1.1\r\nHost: attacker.example\r\n\r\n",
       reply("403 Forbidden", "application/json", R"({"error":"forbidden"})")},
  };
  for (const auto& c : cases) EXPECT_EQ(exchange(c.request), c.response) << c.request;
}

TEST_F(HttpServerTest, AKeptConnectionAnswersEveryRouteInTurnUntilTheClientEndsIt) {
  set_cover("\x89PNGdata", "image/png");
  const std::string tag = "\"" + hash_hex(fnv1a64("\x89PNGdata")) + "\"";
  struct Case {
    std::string request, response;
  } routes[] = {
      {"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", HEALTH},
      {"GET /api/now-playing HTTP/1.1\r\n\r\n",
       reply("200 OK", "application/json; charset=utf-8", now_playing_json(NowPlaying{}))},
      {"GET /api/cover HTTP/1.1\r\n\r\n", reply("200 OK", "image/png\r\nETag: " + tag, "\x89PNGdata")},
      {"GET /api/cover HTTP/1.1\r\nIf-None-Match: " + tag + "\r\n\r\n",
       head("304 Not Modified", "ETag: " + tag + "\r\nContent-Length: 0\r\n\r\n")},
      {"GET /api/background HTTP/1.1\r\n\r\n", head("204 No Content", "Content-Length: 0\r\n\r\n")},
      {"GET /overlay HTTP/1.1\r\n\r\n", reply("200 OK", "text/html; charset=utf-8", std::string(overlay_page()))},
      {"GET /gallery/ HTTP/1.1\r\n\r\n", reply("200 OK", "text/html; charset=utf-8", std::string(gallery_page()))},
      {"OPTIONS /x HTTP/1.1\r\n\r\n", head("204 No Content", "Content-Length: 0\r\n\r\n")},
      {"HEAD /api/health HTTP/1.1\r\n\r\n", NOT_ALLOWED},
      {"GET /nowhere HTTP/1.1\r\n\r\n", NOT_FOUND},
      {"GET /api/health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", HEALTH},
  };
  RawClient client(port);
  // Twice over, one request at a time, then all of them in one send.
  for (int round = 0; round < 2; ++round)
    for (const auto& c : routes) {
      client.send(c.request);
      EXPECT_EQ(read_reply(client), kept(c.response)) << round << " " << c.request;
    }
  std::string all;
  for (const auto& c : routes) all += c.request;
  // Eleven requests arrive in one piece, so the server must keep the bytes it has read past the
  // first head and answer in the order sent.
  client.send(all);
  for (const auto& c : routes) EXPECT_EQ(read_reply(client), kept(c.response)) << "pipelined " << c.request;
  // The event stream can follow ordinary requests on the same connection.
  client.send("GET /api/events HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.read_bytes(133), std::string(EVENT_STREAM_HEAD));
  EXPECT_EQ(client.read_until("\n\n"), "data: " + now_playing_json(NowPlaying{}) + "\n\n");

  // What ends a connection: the client's word, HTTP/1.0 by default, a body
  // we do not read, a head we only half understand, a refused Host.
  const std::string ending[] = {
      "GET /api/health HTTP/1.1\r\nConnection: close\r\n\r\n",
      "GET /api/health HTTP/1.0\r\n\r\n",
      "POST /api/health HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}",
      "GET /api/health\r\n\r\n",
      "GET /api/health HTTP/1.1\r\nHost: attacker.example\r\n\r\n",
  };
  for (const auto& request : ending) {
    RawClient once(port);
    // The request under test sits between two plain ones: the first shows the connection was being
    // kept, the last must get no answer once the middle reply has said close.
    once.send("GET /api/health HTTP/1.1\r\n\r\n" + request + "GET /api/health HTTP/1.1\r\n\r\n");
    EXPECT_EQ(read_reply(once), kept(HEALTH)) << request;
    EXPECT_NE(read_reply(once).find("Connection: close\r\n"), std::string::npos) << request;
    EXPECT_EQ(once.read_all(), "") << "answered past the end: " << request;
    EXPECT_TRUE(once.closed) << request;
  }
  // A kept connection left idle is closed after the receive time-out.
  RawClient idle(port);
  idle.send("GET /api/health HTTP/1.1\r\n\r\n");
  EXPECT_EQ(read_reply(idle), kept(HEALTH));
  EXPECT_EQ(idle.read_all(3000ms), "");
  EXPECT_TRUE(idle.closed);
}

TEST_F(HttpServerTest, NowPlayingTakesPlayingAndPositionFromThePlayer) {
  {
    std::lock_guard guard(shared->player_status->mutex);
    shared->player_status->status.playing = true;
    shared->player_status->status.position = 61.5;
  }
  NowPlaying expected;
  expected.playing = true;
  // The player counts in seconds, the reply in milliseconds: 61.5 becomes 61500.
  expected.position_ms = 61500;
  EXPECT_EQ(exchange("GET /api/now-playing HTTP/1.1\r\n\r\n"),
            kept(reply("200 OK", "application/json; charset=utf-8", now_playing_json(expected))));
}

// A 304 needs the exact quoted tag; the header's name may be in any case and spaces around the
// value are dropped. The tag without quotes, the weak form and * get the whole picture.
TEST_F(HttpServerTest, PicturesCarryTheirTagAndAnswer304ToIt) {
  set_cover("\x89PNGdata", "image/png");
  std::string tag = "\"" + hash_hex(fnv1a64("\x89PNGdata")) + "\"";
  std::string full = kept(reply("200 OK", "image/png\r\nETag: " + tag, "\x89PNGdata"));
  struct Case {
    std::string if_none_match, response;
  } cases[] = {
      {"", full},
      {"If-None-Match: " + tag + "\r\n", kept(head("304 Not Modified", "ETag: " + tag + "\r\nContent-Length: 0\r\n\r\n"))},
      {"if-none-match:   " + tag + "  \r\n", kept(head("304 Not Modified", "ETag: " + tag + "\r\nContent-Length: 0\r\n\r\n"))},
      {"If-None-Match: " + tag.substr(1, 16) + "\r\n", full},
      {"If-None-Match: W/" + tag + "\r\n", full},
      {"If-None-Match: *\r\n", full},
  };
  for (const auto& c : cases)
    EXPECT_EQ(exchange("GET /api/cover?v=1 HTTP/1.1\r\n" + c.if_none_match + "\r\n"), c.response) << c.if_none_match;

  // A MIME text from a tag never reaches the head as header lines.
  set_cover("x", "image/png\r\nSet-Cookie: a=b");
  // The whole type is replaced, not cut at the line break, so no part of image/png is kept either.
  EXPECT_NE(exchange("GET /api/cover HTTP/1.1\r\n\r\n").find("Content-Type: application/octet-stream\r\n"),
            std::string::npos);
}

TEST_F(HttpServerTest, ALargeBodyArrivesWholeAndAClientThatStopsReadingIsDropped) {
  // Larger than what the two socket buffers hold between them.
  std::string picture(16 << 20, '\0');
  // Makes misplaced data visible: the low byte repeats every 256 bytes and moves on by one every
  // 4096. At i = 4096 the sum is 28672 + 1, whose low byte is 1, where i = 0 gives 0.
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 7 + i / 4096);
  set_cover(picture, "image/png");
  const std::string request = "GET /api/cover HTTP/1.1\r\n\r\n";
  std::string whole = exchange(request);
  // An assertion, because the subtraction below would wrap around if the reply were shorter than
  // the picture.
  ASSERT_GT(whole.size(), picture.size());
  EXPECT_EQ(whole.substr(whole.size() - picture.size()), picture);

  server->stop();
  options.send_timeout = 300ms;
  start();
  RawClient idle(port);
  idle.send(request);
  std::this_thread::sleep_for(1500ms);  // well past the send time-out
  // What arrives now was already in the socket buffers when the server gave up, so it is less than
  // the whole reply.
  std::string got = idle.read_all();
  EXPECT_TRUE(idle.closed);
  EXPECT_LT(got.size(), whole.size());
}

TEST_F(HttpServerTest, OversizedSilentAndTricklingRequestsAreClosedWithoutReply) {
  {
    // This head is 17,033 bytes without its end, while the answered one below is 16,037 bytes in
    // all, so the limit lies between them.
    RawClient client(port);
    client.send("GET /api/health HTTP/1.1\r\nX-Pad: " + std::string(17000, 'a'));
    EXPECT_EQ(client.read_all(), "");
    EXPECT_TRUE(client.closed);
  }
  {
    // Just under the limit with its blank line: answered.
    EXPECT_EQ(exchange("GET /api/health HTTP/1.1\r\nX-Pad: " + std::string(16000, 'a') + "\r\n\r\n"), kept(HEALTH));
  }
  {
    RawClient client(port);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.read_all(3000ms), "");
    EXPECT_TRUE(client.closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  }
  {
    RawClient client(port);
    bool sending = true;
    // One byte every 30 ms for up to 900 ms: no pause reaches the 300 ms time-out, so the close
    // shows that it covers the whole request and does not restart with each byte.
    for (int i = 0; i < 30 && sending; ++i) {
      sending = client.send("G");
      std::this_thread::sleep_for(30ms);
    }
    EXPECT_EQ(client.read_all(3000ms), "");
    EXPECT_TRUE(client.closed);
  }
}

TEST_F(HttpServerTest, EventStreamSendsTheRecordThenEveryBroadcastAndHeartbeats) {
  RawClient client(port);
  client.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string expected_head(EVENT_STREAM_HEAD);
  ASSERT_EQ(expected_head.size(), 133u);
  EXPECT_EQ(client.read_bytes(133), expected_head);
  EXPECT_EQ(client.read_until("\n\n"), "data: " + now_playing_json(NowPlaying{}) + "\n\n");
  // The head and first record may arrive before the subscriber is seen in the list, and a
  // broadcast sent too early would miss it. The wait ends after about one second.
  for (int i = 0; i < 200 && subscriber_count() == 0; ++i) std::this_thread::sleep_for(5ms);

  NowPlaying next;
  next.title = "<b>Next</b>";
  broadcast_to_sse_clients(*shared, now_playing_json(next));
  EXPECT_EQ(client.read_until("\n\n"), "data: " + now_playing_json(next) + "\n\n");
  // A line that starts with a colon is a comment in an event stream, so browsers ignore the
  // heartbeat.
  EXPECT_EQ(client.read_until("\n\n", 2000ms), ": hb\n\n");
  EXPECT_EQ(client.read_until("\n\n", 2000ms), ": hb\n\n");
}

TEST_F(HttpServerTest, AGoneEventClientIsDroppedAtTheNextBroadcast) {
  {
    RawClient client(port);
    client.send("GET /api/events HTTP/1.1\r\n\r\n");
    // The head ends in \r\n\r\n, which does not contain \n\n, so this read takes head and record
    // together and the next one waits for a heartbeat.
    client.read_until("\n\n");
    client.read_until("\n\n");
  }
  for (int i = 0; i < 200 && subscriber_count() == 0; ++i) std::this_thread::sleep_for(5ms);
  // Repeated because a first write to a closed TCP peer can still succeed; the error shows on a
  // later one.
  for (int i = 0; i < 200 && subscriber_count() > 0; ++i) {
    broadcast_to_sse_clients(*shared, "{}");
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(subscriber_count(), 0u);
}

TEST_F(HttpServerTest, AtCapacityTheOldestEventStreamMakesWayForANewOne) {
  server->stop();
  options.max_event_streams = 1;
  start();
  RawClient first(port);
  first.send("GET /api/events HTTP/1.1\r\n\r\n");
  EXPECT_EQ(first.read_bytes(133), std::string(EVENT_STREAM_HEAD));
  RawClient second(port);
  second.send("GET /api/events HTTP/1.1\r\n\r\n");
  EXPECT_EQ(second.read_bytes(133), std::string(EVENT_STREAM_HEAD));
  first.read_all();
  EXPECT_TRUE(first.closed);
  EXPECT_EQ(exchange("GET /api/health HTTP/1.1\r\n\r\n"), kept(HEALTH));
}

// One process holding every place must not shut the server off for others.
class HttpServerCapacityTest : public HttpServerTest {
 protected:
  void SetUp() override {
    raise_descriptor_limit();
    options.receive_timeout = 60s;  // longer than any wait below: only the bounds act
    HttpServerTest::SetUp();
  }

  static void raise_descriptor_limit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Both ends of each connection live in this process and take a descriptor apiece. The soft
    // limit goes up to 4096, or to the hard limit if that is lower, and is not reduced: 1024 with
    // a hard limit of 2048 becomes 2048, and 8192 stays 8192.
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4096));
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }

  std::vector<std::unique_ptr<RawClient>> open(std::size_t count, std::string_view request = "") {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (std::size_t i = 0; i < count; ++i) {
      // The connections last as long as the returned vector, and index order is the order of
      // connecting, so front() is the oldest.
      clients.push_back(std::make_unique<RawClient>(port));
      EXPECT_TRUE(clients.back()->connected());
      if (!request.empty()) clients.back()->send(request);
    }
    return clients;
  }
};

TEST_F(HttpServerCapacityTest, SilentConnectionsBeyondTheBoundDoNotStopOtherRequests) {
  auto silent = open(options.max_pending + 44);
  // This request is itself a newcomer to a full table and gets in because an older silent
  // connection is dropped.
  EXPECT_EQ(exchange("GET /api/health HTTP/1.1\r\n\r\n"), kept(HEALTH));
  // Re-opened as fast as they are dropped, they still do not.
  auto again = open(options.max_pending + 44);
  EXPECT_EQ(exchange("GET /api/health HTTP/1.1\r\n\r\n"), kept(HEALTH));
  // The oldest are the ones that went.
  silent.front()->read_all(2000ms);
  EXPECT_TRUE(silent.front()->closed);
}

TEST_F(HttpServerCapacityTest, TheConnectionThatFillsTheTableGetsTheShortTimeOut) {
  server->stop();
  options.busy_receive_timeout = 200ms;
  options.threads = 1;  // admitted in the order they connect
  start();
  // Exactly as many as there are places, so the last one fills the table and nobody is pushed out.
  // Its 20 second wait is shorter than the 60 second time-out, so a close has to come from the 200
  // ms one.
  auto silent = open(options.max_pending);
  // The one that filled the table has the short time-out, not the long one.
  EXPECT_EQ(silent.back()->read_all(20s), "");
  EXPECT_TRUE(silent.back()->closed);
}

TEST_F(HttpServerCapacityTest, RepliesClientsDoNotTakeDoNotStopOtherRequests) {
  server->stop();
  options.max_pending = 12;
  options.send_timeout = 60s;  // longer than any wait below: only the bound acts
  options.threads = 1;         // each reply is under way before the next request is read
  start();
  std::string picture(16 << 20, 'p');  // more than the socket buffers hold
  set_cover(picture, "image/png");
  auto stalled = open(options.max_pending, "GET /api/cover HTTP/1.1\r\n\r\n");
  // Every one is being answered, and then takes nothing more.
  for (auto& client : stalled) EXPECT_EQ(client->read_bytes(15), "HTTP/1.1 200 OK");
  for (int probe = 0; probe < 3; ++probe) EXPECT_EQ(exchange("GET /api/health HTTP/1.1\r\n\r\n"), kept(HEALTH)) << probe;
  // The oldest are the ones that went, before their whole reply.
  std::string got = stalled.front()->read_all(30s);
  EXPECT_TRUE(stalled.front()->closed);
  // A complete reply would exceed the picture's size by its head, so a smaller count shows it was
  // cut off.
  EXPECT_LT(got.size(), picture.size());
}

TEST_F(HttpServerCapacityTest, EventStreamsBeyondTheBoundDoNotShutOutANewListener) {
  const std::string request = "GET /api/events HTTP/1.1\r\n\r\n";
  RawClient oldest(port);
  oldest.send(request);
  EXPECT_EQ(oldest.read_bytes(133), std::string(EVENT_STREAM_HEAD));
  // With the oldest stream before them and the listener after, this makes nine streams more than
  // the bound allows.
  auto streams = open(options.max_event_streams + 7, request);
  RawClient listener(port);
  listener.send("GET /api/events HTTP/1.1\r\n\r\n");
  EXPECT_EQ(listener.read_bytes(133), std::string(EVENT_STREAM_HEAD));
  EXPECT_EQ(listener.read_until("\n\n"), "data: " + now_playing_json(NowPlaying{}) + "\n\n");
  EXPECT_EQ(exchange("GET /api/health HTTP/1.1\r\n\r\n"), kept(HEALTH));
  oldest.read_all();
  EXPECT_TRUE(oldest.closed);
}

TEST(EventQueue, KeepsTheNewestMessagesAndRefusesOnceTheReceiverIsGone) {
  EventQueue queue(2);
  EXPECT_TRUE(queue.send("1"));
  EXPECT_TRUE(queue.send("2"));
  // A full queue drops its oldest message and still reports success, so "1" is gone; false is kept
  // for a closed receiver.
  EXPECT_TRUE(queue.send("3"));
  EXPECT_EQ(queue.try_receive(), "2");
  EXPECT_EQ(queue.try_receive(), "3");
  EXPECT_EQ(queue.try_receive(), std::nullopt);
  queue.close_receiver();
  EXPECT_FALSE(queue.send("4"));
}

TEST(HttpListener, AnEmptyHostListensOnTheDefaultOne) {
  auto shared = make_now_playing_shared(std::make_shared<SharedStatus>(), "0.10.3");
  auto bound = HttpServer::bind("", 0, shared);
  ASSERT_TRUE(bound) << bound.error();
  (*bound)->start();
  RawClient client((*bound)->port());  // IPv4 loopback
  ASSERT_TRUE(client.connected());
  client.send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(read_reply(client), kept(HEALTH));
}

TEST(HttpListener, APortInUseIsReportedOnce) {
  auto shared = make_now_playing_shared(std::make_shared<SharedStatus>(), "0.10.3");
  // Binding alone takes the port, without start(), and first must stay in scope to hold it.
  auto first = HttpServer::bind("127.0.0.1", 0, shared);
  ASSERT_TRUE(first);
  auto port = (*first)->port();
  auto second = HttpServer::bind("127.0.0.1", port, shared);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Address already in use");

  ::testing::internal::CaptureStderr();
  now_playing_http_listener("127.0.0.1", port, shared);  // returns at once
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[now-playing] WARN: no pude abrir http://127.0.0.1:" + std::to_string(port) +
                " (Address already in use). La API queda apagada; los archivos de texto siguen funcionando.\n");
}

}  // namespace
}  // namespace spindrel
