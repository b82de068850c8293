/*
 * Exercises the update path from feed to installed file against a local fake server, and once
 * against a stub curl that records its arguments. A download asks for the size first, then the
 * signature, then the installer, and places the file in Downloads after the signature matches. The
 * Update fixture makes a new key pair for each test, signs its own installers and hands the public
 * half to the code through UpdateSite. Progress is polled from a second thread while
 * download_installer blocks the caller. Failing cases also check that Downloads holds nothing,
 * temporary files included.
 */
#include <gtest/gtest.h>
#include <glib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "online/curl.h"
#include "online/signature.h"
#include "online/update.h"
#include "online_fixtures.h"
#include "support/test_support.h"

namespace spindrel::online {
namespace {

using namespace spindrel::testing;
using namespace std::chrono_literals;

// A fresh Ed25519 key pair: the public key as the build setting holds it
// (base64 of the raw 32 bytes) and a signer.
class KeyPair {
 public:
  // EVP_PKEY_keygen allocates the key itself because raw starts as null; key_ then takes ownership
  // and frees it. The generator context is needed just for this step and goes at the end of the
  // constructor.
  KeyPair() : key_(nullptr, EVP_PKEY_free) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                     EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    EVP_PKEY_keygen_init(ctx.get());
    EVP_PKEY_keygen(ctx.get(), &raw);
    key_.reset(raw);
  }
  // A raw Ed25519 public key is 32 bytes, so the result is 44 base64 characters including one of
  // padding.
  std::string public_base64() const {
    unsigned char pub[32];
    std::size_t len = sizeof pub;
    EVP_PKEY_get_raw_public_key(key_.get(), pub, &len);
    return base64(std::string(reinterpret_cast<char*>(pub), len));
  }
  // Returns the 64 raw signature bytes, not base64. Ed25519 hashes internally, so the digest
  // argument must be null and the whole message goes through a single EVP_DigestSign call; the
  // update and final calls do not work with this key type.
  std::string sign(const std::string& data) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return std::string(reinterpret_cast<char*>(sig), len);
  }
  // g_base64_encode returns a buffer from GLib's allocator, which has to be released with g_free
  // rather than delete; the returned string is a copy.
  static std::string base64(const std::string& bytes) {
    std::unique_ptr<char, decltype(&g_free)> text(
        g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), g_free);
    return text.get();
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// With an error code the iterator becomes the end iterator on failure, so a folder that does not
// exist reads as empty. The refusal tests depend on this, since a refused download may leave no
// Downloads folder at all. Sorting makes the comparison independent of directory order.
std::vector<std::string> folder_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(UpdateHelpers, ContentLengthOfTheLastResponse) {
  struct Case { const char* headers; std::uint64_t total; };
  // In the first row the redirect declares 0 and the final reply 52428800, and the later one
  // counts. A value that is not a number leaves the earlier result alone, so 10 followed by abc
  // stays 10, while 5:6 gives its leading 5. A number too big for 64 bits counts as unknown, which
  // is 0.
  for (const Case& c : std::vector<Case>{
           {"HTTP/1.1 302 Found\r\ncontent-length: 0\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 52428800\r\n\r\n", 52428800},
           {"HTTP/1.1 200 OK\r\n\r\n", 0},
           {"CONTENT-LENGTH: +77\r\n", 77},
           {"Content-Length: 10\r\nContent-Length: abc\r\n", 10},
           {"Content-Length: 5:6\r\n", 5},
           {"Content-Length:\r\n", 0},
           {"X-Content-Length: 9\r\n", 0},
           {"Content-Length: 99999999999999999999999\r\n", 0},
       })
    EXPECT_EQ(content_length_from_headers(c.headers), c.total) << c.headers;
}

// The origin must be followed by a slash. Without that slash a plain prefix test would also accept
// spindrel.example.evil.example, which starts with the same characters.
TEST(UpdateHelpers, OnlyUrlsUnderTheUpdateOrigin) {
  UpdateSite site{"https://spindrel.example", ""};
  EXPECT_TRUE(update_url_allowed(site, "https://spindrel.example/dl/setup.deb"));
  EXPECT_TRUE(update_url_allowed(site, "https://spindrel.example/"));
  EXPECT_FALSE(update_url_allowed(site, "https://spindrel.example"));
  EXPECT_FALSE(update_url_allowed(site, "https://spindrel.example.evil.example/dl/x"));
  EXPECT_FALSE(update_url_allowed(site, "https://other.example/dl/x"));
  EXPECT_FALSE(update_url_allowed(site, "http://spindrel.example/dl/x"));
}

TEST(UpdateHelpers, InstallerFileName) {
  struct Case { const char* url; const char* name; };
  // The name is what follows the last slash, query included. Names that are empty, a dot, two dots
  // or contain a backslash give the fixed fallback, so the result is a plain file name inside the
  // target folder.
  for (const Case& c : std::vector<Case>{
           {"https://s.example/dl/spindrel_0.11.deb", "spindrel_0.11.deb"},
           {"https://s.example/dl/get?v=2", "get?v=2"},
           {"https://s.example/", "spindrel-update"},
           {"https://s.example/dl/..", "spindrel-update"},
           {"https://s.example/dl/.", "spindrel-update"},
           {"https://s.example/dl/a\\b", "spindrel-update"},
       })
    EXPECT_EQ(installer_file_name(c.url), c.name) << c.url;
}

TEST(Signature, AcceptsOnlyTheKeysOwnSignature) {
  KeyPair key, other;
  const std::string data = "installer bytes";
  EXPECT_TRUE(verify_ed25519(key.public_base64(), data, key.sign(data)));
  // A signature may come as 64 raw bytes or as base64 text, and the line end that a .sig file
  // usually has is tolerated.
  EXPECT_TRUE(verify_ed25519(key.public_base64(), data, KeyPair::base64(key.sign(data)) + "\n"));
  EXPECT_FALSE(verify_ed25519(key.public_base64(), data + "!", key.sign(data)));
  EXPECT_FALSE(verify_ed25519(key.public_base64(), data, other.sign(data)));
  EXPECT_FALSE(verify_ed25519(key.public_base64(), data, "short"));
  EXPECT_FALSE(verify_ed25519("", data, key.sign(data)));
  EXPECT_FALSE(verify_ed25519("bm90IGEga2V5", data, key.sign(data)));
}

// A fake update site: the feed, an installer with its signature, and a few
// broken variants.
class Update : public ::testing::Test {
 protected:
  TempHome home;
  KeyPair key;
  std::string installer = std::string(200000, 'i') + "end";
  std::string big_installer = std::string(3 << 20, 'b');  // well-signed, but over a bound of 1 MiB
  // The server is declared last, so it is destroyed first: its handler reads key and the installer
  // strings through this, and they must outlive it. Targets without a branch get 404, which is how
  // missing.deb and the installer of broken.deb fail.
  FakeHttpServer server{[this](const HttpRequest& r) {
    HttpResponse ok(200, installer);
    ok.trickle = 30ms;
    if (r.target == "/dl/latest.json") return HttpResponse(200, R"({"version":"0.11.0","platforms":{"linux":"x"}})");
    if (r.target == "/dl/spindrel.deb") return ok;
    if (r.target == "/dl/spindrel.deb.sig" || r.target == "/dl/hop.deb.sig" || r.target == "/dl/broken.deb.sig")
      return HttpResponse(200, KeyPair::base64(key.sign(installer)));
    if (r.target == "/dl/forged.deb") return HttpResponse(200, "forged installer");
    // The signature is genuine but belongs to the other installer's bytes, so a check that ignored
    // the content would pass here.
    if (r.target == "/dl/forged.deb.sig") return HttpResponse(200, key.sign(installer));
    if (r.target == "/dl/hop.deb") return HttpResponse(302, "", {{"Location", server.base() + "/dl/spindrel.deb"}});
    // One byte over the reply limit is enough to trigger the refusal.
    if (r.target == "/huge/dl/latest.json") return HttpResponse(200, std::string(MAX_REPLY_BYTES + 1, ' '));
    if (r.target == "/dl/big.deb" || r.target == "/dl/big-unsized.deb") {
      HttpResponse big(200, big_installer);
      // The unsized variant differs in this flag alone, so both routes serve the same bytes and
      // the same signature.
      big.unsized = r.target == "/dl/big-unsized.deb";
      return big;
    }
    if (r.target == "/dl/big.deb.sig" || r.target == "/dl/big-unsized.deb.sig")
      return HttpResponse(200, KeyPair::base64(key.sign(big_installer)));
    return HttpResponse(404, "not here");
  }};
  UpdateSite site() { return {server.base(), key.public_base64()}; }
  std::filesystem::path downloads() { return home.path() / "Downloads"; }
};

TEST_F(Update, FeedIsRepliedUnparsed) {
  auto feed = fetch_update_feed(site());
  ASSERT_TRUE(feed) << feed.error();
  EXPECT_EQ(*feed, R"({"version":"0.11.0","platforms":{"linux":"x"}})");
  // The feed path is appended to the base, so this asks for /nope/dl/latest.json and gets a 404. A
  // refusing server and a dead one give the same text.
  EXPECT_EQ(fetch_update_feed({server.base() + "/nope", ""}).error(), "update feed unreachable");
  EXPECT_EQ(fetch_update_feed({dead_base(), ""}).error(), "update feed unreachable");
  // A feed too large is the service's doing: "curl: " says curl could not be started.
  EXPECT_EQ(fetch_update_feed({server.base() + "/huge", ""}).error(), REPLY_TOO_LARGE_TEXT);
  // Pointing PATH at a folder without curl makes the start itself fail, which is told apart from a
  // failed request by the prefix.
  ScopedEnv no_path("PATH", std::string(home.path() / "empty"));
  EXPECT_TRUE(fetch_update_feed(site()).error().starts_with("curl: "));
}

TEST_F(Update, VerifiedInstallerLandsInDownloadsWithProgressOnTheWay) {
  std::atomic<bool> done{false};
  // Not atomic, yet free of a race: the watcher alone writes it, and the test reads it after the
  // join.
  std::optional<UpdateProgress> seen;
  std::thread watcher([&] {
    while (!done) {
      if (auto p = read_update_progress(); p && p->bytes > 0) seen = p;
      std::this_thread::sleep_for(10ms);
    }
  });
  auto path = download_installer(site(), server.base() + "/dl/spindrel.deb");
  // The watcher is stopped and joined before the first ASSERT, because an early return with a
  // joinable thread would end the test program.
  done = true;
  watcher.join();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, downloads() / "spindrel.deb");
  EXPECT_EQ(read_all(*path), installer);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->total, installer.size());
  EXPECT_LE(seen->bytes, installer.size());
  // Progress is cleared once the download ends, so a finished download does not look like a
  // running one.
  EXPECT_FALSE(read_update_progress());
  EXPECT_EQ(folder_names(downloads()), std::vector<std::string>{"spindrel.deb"});
}

TEST_F(Update, UntrustedInstallersAreNeverKept) {
  struct Case { std::string path; std::string error_start; };
  // Each row breaks a different step: forged.deb has a signature for other bytes, missing.deb has
  // no signature, and broken.deb has a signature but no installer behind it.
  for (const Case& c : std::vector<Case>{
           {"/dl/forged.deb", "installer signature is not valid"},
           {"/dl/missing.deb", "the installer's signature could not be downloaded"},
           {"/dl/broken.deb", "download failed"},
       }) {
    auto r = download_installer(site(), server.base() + c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    EXPECT_TRUE(folder_names(downloads()).empty()) << c.path;
  }
  // An empty public key refuses the installer even though its signature is good; a build without a
  // key cannot install updates.
  auto no_key = download_installer({server.base(), ""}, server.base() + "/dl/spindrel.deb");
  EXPECT_TRUE(no_key.error().starts_with("this build has no key to verify updates")) << no_key.error();
  EXPECT_FALSE(read_update_progress());
  ScopedEnv no_path("PATH", std::string(home.path() / "empty"));
  EXPECT_TRUE(download_installer(site(), server.base() + "/dl/spindrel.deb").error().starts_with("curl: "));
}

// A download past the bound is stopped while it runs, whether or not the
// server declares the size, and nothing of it is kept.
TEST_F(Update, AnInstallerPastTheBoundIsStoppedAndRefused) {
  UpdateSite bounded = site();
  // 1 << 20 is 1048576 bytes, against the 3145728 of the big installer. Its signature is valid, so
  // size is the one ground for refusal.
  bounded.max_installer = 1 << 20;
  for (const char* path : {"/dl/big.deb", "/dl/big-unsized.deb"}) {
    std::atomic<bool> done{false};
    // Keeps the highest count seen; checked after the join, it shows that reported progress stayed
    // within the bound.
    std::atomic<std::uint64_t> most{0};
    std::thread watcher([&] {
      while (!done) {
        if (auto p = read_update_progress()) most = std::max<std::uint64_t>(most, p->bytes);
        std::this_thread::sleep_for(1ms);
      }
    });
    auto r = download_installer(bounded, server.base() + path);
    done = true;
    watcher.join();
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "the installer is larger than 1 MiB; it was not downloaded") << path;
    EXPECT_LE(most, bounded.max_installer) << path;
    EXPECT_TRUE(folder_names(downloads()).empty()) << path;
  }
  EXPECT_EQ(installer_too_large_text(MAX_INSTALLER_BYTES), "the installer is larger than 1 GiB; it was not downloaded");
}

TEST_F(Update, RefusedBeforeAnyRequest) {
  // The request count is compared at the end, so a refusal that came after contacting the server
  // would fail the test even with the right error text.
  auto before = server.requests().size();
  EXPECT_EQ(download_installer(site(), "https://evil.example/dl/x.deb").error(), "invalid update url");
  EXPECT_EQ(download_installer(site(), server.base()).error(), "invalid update url");
  {
    // Unsets HOME for this block alone, so the destination folder cannot be determined.
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(download_installer(site(), server.base() + "/dl/spindrel.deb").error(), "no home");
  }
  EXPECT_EQ(server.requests().size(), before);
}

TEST_F(Update, RedirectsMustStayOnHttps) {
  // The redirect leads to a well-signed installer, but over plain http.
  auto r = download_installer(site(), server.base() + "/dl/hop.deb");
  // The fake server speaks http, so the target of its redirect is not https and curl's
  // --proto-redir limit stops there. The first request may use http, as the other tests do.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "download failed");
  EXPECT_TRUE(folder_names(downloads()).empty());
}

TEST_F(Update, TwoDownloadsAtOnceKeepTheirOwnFiles) {
  std::expected<std::filesystem::path, std::string> first, second;
  std::thread a([&] { first = download_installer(site(), server.base() + "/dl/spindrel.deb"); });
  // The head start puts the first call under way before the second begins with the same target
  // name. Each needs its own temporary file; a shared one could mix the two streams.
  std::this_thread::sleep_for(100ms);
  second = download_installer(site(), server.base() + "/dl/spindrel.deb");
  a.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(read_all(downloads() / "spindrel.deb"), installer);
  // Both calls report success for one name, so the later placement replaces the earlier file, and
  // no temporary file is left.
  EXPECT_EQ(folder_names(downloads()), std::vector<std::string>{"spindrel.deb"});
}

TEST_F(Update, CurlArgumentListsCarryTimeLimitsAndHttpsRedirects) {
  StubCurl curl(home.path());
  // The same output serves all the runs: it passes as a feed, since that is returned unparsed, and
  // as headers declaring 3 bytes, but fails as a signature.
  curl.reply("Content-Length: 3\r\n", 0);
  UpdateSite fake{"https://s.example", key.public_base64()};
  ASSERT_TRUE(fetch_update_feed(fake));
  auto r = download_installer(fake, "https://s.example/dl/a.deb");
  ASSERT_FALSE(r);  // the stub's output is no valid signature
  // One run fetches the feed; the other three belong to the download: headers, signature,
  // installer.
  ASSERT_EQ(curl.runs(), 4);
  EXPECT_EQ(curl.args(1), (std::vector<std::string>{"-q", "-fsL", "--proto-redir", "=https", "--max-time", "60",
                                                    "https://s.example/dl/latest.json"}));
  EXPECT_EQ(curl.args(2), (std::vector<std::string>{"-q", "-sIL", "--proto-redir", "=https", "--max-time", "30",
                                                    "https://s.example/dl/a.deb"}));
  EXPECT_EQ(curl.args(3), (std::vector<std::string>{"-q", "-fsL", "--proto-redir", "=https", "--max-time", "60",
                                                    "https://s.example/dl/a.deb.sig"}));
  auto download = curl.args(4);
  // Nine fixed arguments, then the output path and the url. The size limit 1073741824 is 1 GiB,
  // the default bound; the path is checked by its prefix because its ending varies.
  ASSERT_EQ(download.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(download.begin(), download.begin() + 9),
            (std::vector<std::string>{"-q", "-fL", "--proto-redir", "=https", "--max-filesize", "1073741824",
                                      "--max-time", "3600", "-o"}));
  EXPECT_TRUE(download[9].starts_with((downloads() / ".a.deb-").string())) << download[9];
  EXPECT_EQ(download[10], "https://s.example/dl/a.deb");
}

TEST(Relaunch, StartsTheProgramOrSaysWhyNot) {
  // Success means the program could be started; a path that does not exist must come back as an
  // error to the caller.
  EXPECT_TRUE(relaunch("/bin/true"));
  auto r = relaunch("/nonexistent/spindrel-player");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("relaunch: ")) << r.error();
  EXPECT_TRUE(std::filesystem::exists(own_executable()));
}

}  // namespace
}  // namespace spindrel::online
