// Cover downloads: the URL check, what the bytes become, and curl against a
// local https server with a certificate made for the test.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>

#include "audio/tags/cover_download.h"
#include "audio/tags/data_uri.h"
#include "platform/process.h"
#include "tag_fixtures.h"

namespace spindrel {
namespace {

using Result = std::expected<std::string, std::string>;
// Checks cover downloads in three layers: bytes already fetched, refusals that need no server, and
// whole downloads by curl. For the last, LocalHttpsServer makes a certificate with openssl, starts
// a python3 script and reads the base address from its output; ScopedEnv then points curl at that
// certificate. The server therefore has to exist before the variable is set, and the test is
// skipped when it did not start. Expected failures are plain texts wrapped as the unexpected side
// of a Result.
Result error(const char* text) { return std::unexpected(std::string(text)); }

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // The old value is copied before setenv, as the pointer from getenv may not survive a change of
  // the environment. The name is kept as a bare pointer and has to outlive the object; the tests
  // pass literals.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // An empty optional means the variable did not exist, a state that setting it to an empty text
    // would not bring back.
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(TagCoverDownload, ClassifiesTheDownloadedBytes) {
  std::string jpeg = testing::jpeg_bytes(100);
  EXPECT_EQ(cover_data_uri_from_download(jpeg), make_data_uri("image/jpeg", jpeg));
  std::string png = testing::png_bytes(150);
  EXPECT_EQ(cover_data_uri_from_download(png), make_data_uri("image/png", png));
  // One byte below the limit: 100 bytes with a JPEG start are accepted above, 99 count as empty.
  EXPECT_EQ(cover_data_uri_from_download(testing::jpeg_bytes(99)), error("empty image"));
  EXPECT_EQ(cover_data_uri_from_download(""), error("empty image"));
  // Both are long enough to pass the size check, so they fail on format alone. GIF is refused here
  // even though sniff_image_mime knows it.
  EXPECT_EQ(cover_data_uri_from_download(std::string(200, '<')), error("unsupported image format"));
  EXPECT_EQ(cover_data_uri_from_download("GIF89a" + std::string(200, 'x')), error("unsupported image format"));
}

TEST(TagCoverDownload, OnlyHttpsAndACurlThatStarts) {
  EXPECT_EQ(fetch_cover_data_uri("http://example.com/a.jpg"), error("bad url"));
  EXPECT_EQ(fetch_cover_data_uri("HTTPS://example.com/a.jpg"), error("bad url"));
  EXPECT_EQ(fetch_cover_data_uri(" https://example.com/a.jpg"), error("bad url"));
  auto args = cover_curl_arguments("https://h/a.jpg");
  // curl honours -q only as its first argument, where it stops the user's curlrc from changing the
  // options, so the order matters.
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 7),
            (std::vector<std::string>{"curl", "-q", "-sL", "--max-time", "15", "--max-filesize", "8000000"}));
  EXPECT_EQ(args.back(), "https://h/a.jpg");

  testing::TempHome home;
  // PATH names just the temporary home, which has no curl in it, so the failure comes from
  // starting the program and not from the address.
  ScopedEnv path("PATH", home.path().string());
  auto r = fetch_cover_data_uri("https://127.0.0.1:1/a.jpg");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("curl unavailable: ")) << r.error();
}

// Serves fixed bodies by path on two ports the system picks, one plain and one with TLS, and
// prints the https address; without the flush the constructor could wait forever for that line.
// The server threads are daemons, so the script ends once its standard input closes. Under
// HTTP/1.0 the end of the connection ends the body, which lets /big and /limit omit their length.
// A path such as /to-http redirects to /jpeg on the server found under "http" in servers.
constexpr const char* server_script = R"PY(
import http.server, ssl, sys, threading

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    def log_message(self, *a): pass
    def send_body(self, body, length=True):
        self.send_response(200)
        if length: self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            for i in range(0, len(body), 65536): self.wfile.write(body[i:i + 65536])
        except OSError: pass
    def do_GET(self):
        p = self.path
        if p == "/jpeg": self.send_body(b"\xff\xd8" + b"j" * 198)
        elif p == "/png": self.send_body(b"\x89PNG\r\n\x1a\n" + b"p" * 192)
        elif p == "/short": self.send_body(b"\xff\xd8" + b"j" * 97)
        elif p == "/html": self.send_body(b"<html>" + b"x" * 300)
        elif p == "/big": self.send_body(b"\xff\xd8" + b"j" * 8999998, length=False)
        elif p == "/limit": self.send_body(b"\xff\xd8" + b"j" * 7999998, length=False)
        elif p == "/announced": self.send_body(b"\xff\xd8" + b"j" * 8999998)
        elif p.startswith("/to-"):
            self.send_response(302)
            self.send_header("Location", servers[p[4:]] + "/jpeg")
            self.send_header("Content-Length", "0")
            self.end_headers()
        else: self.send_error(404)

plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
secure = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1], sys.argv[2])
secure.socket = ctx.wrap_socket(secure.socket, server_side=True)
servers = {"http": "http://127.0.0.1:%d" % plain.server_address[1],
           "https": "https://127.0.0.1:%d" % secure.server_address[1]}
for s in (plain, secure): threading.Thread(target=s.serve_forever, daemon=True).start()
print(servers["https"], flush=True)
sys.stdin.read()
)PY";

// Owns the child process. An empty base_ stands for each way of not starting: openssl failed,
// python3 could not be run, or the script ended before it printed an address.
class LocalHttpsServer {
 public:
  explicit LocalHttpsServer(const std::filesystem::path& dir) {
    auto cert = dir / "cert.pem", key = dir / "key.pem", script = dir / "server.py";
    // -nodes leaves the key unencrypted, so python loads it without asking for a passphrase. The
    // alternative name lists the IP because the tests address the server by IP and curl compares
    // the URL's host with that entry.
    auto made = platform::run_process({{"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                        key.string(), "-out", cert.string()},
                                       std::nullopt, std::chrono::seconds(30), std::nullopt});
    if (!made || !made->success()) return;
    testing::spit(script, server_script);
    cert_ = cert.string();
    GError* err = nullptr;
    child_ = g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE),
                              &err, "python3", script.c_str(), cert.c_str(), key.c_str(), nullptr);
    if (!child_) {
      g_clear_error(&err);
      return;
    }
    GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(child_));
    // Blocks until the script has bound both ports and printed, so no request can come too early.
    // If the output ends first, the line is null and base_ stays empty.
    char* line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
    if (line) base_ = line;
    g_free(line);
    g_object_unref(lines);
  }
  ~LocalHttpsServer() {
    if (!child_) return;
    g_subprocess_force_exit(child_);
    // force_exit does not wait for the end of the process; this does, so the script is gone before
    // the home, declared earlier in the test, is destroyed.
    g_subprocess_wait(child_, nullptr, nullptr);
    g_object_unref(child_);
  }
  bool running() const { return !base_.empty(); }
  const std::string& base() const { return base_; }
  const std::string& cert() const { return cert_; }

 private:
  GSubprocess* child_ = nullptr;
  std::string base_;
  std::string cert_;
};

TEST(TagCoverDownload, ThroughCurlFromALocalServer) {
  testing::TempHome home;
  LocalHttpsServer server(home.path());
  if (!server.running()) GTEST_SKIP() << "openssl or python3 is missing";
  ScopedEnv ca("CURL_CA_BUNDLE", server.cert());

  auto jpeg = fetch_cover_data_uri(server.base() + "/jpeg");
  EXPECT_EQ(jpeg, make_data_uri("image/jpeg", "\xFF\xD8" + std::string(198, 'j')));
  auto png = fetch_cover_data_uri(server.base() + "/png");
  ASSERT_TRUE(png) << png.error();
  // Ten characters cover 60 of the signature's 64 bits; the eleventh would already depend on the
  // bytes behind it.
  EXPECT_TRUE(png->starts_with("data:image/png;base64,iVBORw0KGg"));
  EXPECT_EQ(fetch_cover_data_uri(server.base() + "/short"), error("empty image"));
  EXPECT_EQ(fetch_cover_data_uri(server.base() + "/html"), error("unsupported image format"));
  EXPECT_EQ(fetch_cover_data_uri(server.base() + "/missing"), error("unsupported image format"));  // 404 page
  // Past 8,000,000 bytes nothing is kept, whether or not the size was announced.
  EXPECT_EQ(fetch_cover_data_uri(server.base() + "/announced"), error("empty image"));
  EXPECT_EQ(fetch_cover_data_uri(server.base() + "/big"), error("empty image"));
  // 2 + 7,999,998 is exactly 8,000,000 bytes, which is still kept. Base64 makes four characters of
  // each started group of three: 8,000,002 / 3 gives 2,666,667 groups, so 10,666,668 characters
  // follow the prefix.
  auto limit = fetch_cover_data_uri(server.base() + "/limit");
  ASSERT_TRUE(limit) << limit.error();
  EXPECT_EQ(limit->size(), std::string("data:image/jpeg;base64,").size() + (max_cover_download_bytes + 2) / 3 * 4);
  // Redirects are followed to https only.
  EXPECT_TRUE(fetch_cover_data_uri(server.base() + "/to-https"));
  // The plain server would answer with a good picture, so an empty result shows that the second
  // hop was not taken.
  EXPECT_EQ(fetch_cover_data_uri(server.base() + "/to-http"), error("empty image"));
}

}  // namespace
}  // namespace spindrel
