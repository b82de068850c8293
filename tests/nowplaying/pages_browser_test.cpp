// The overlay and gallery pages in headless Chromium against the real server,
// fed by the real writer thread from a simulated player.
#include <gtest/gtest.h>

#include <thread>

#include "nowplaying/chromium_page.h"
#include "nowplaying/http_server.h"
#include "nowplaying/writer.h"
#include "support/test_support.h"

namespace spindrel {
namespace {

using testing::ChromiumPage;

std::string svg(const char* colour) {
  return std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8" fill=")") +
         colour + R"("/></svg>)";
}

class PagesInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    shared = make_now_playing_shared(std::make_shared<SharedStatus>(), "0.10.3");
    auto bound = HttpServer::bind("127.0.0.1", 0, shared);
    ASSERT_TRUE(bound) << bound.error();
    server = *bound;
    server->start();
    base = "http://127.0.0.1:" + std::to_string(server->port());
    Config cfg;
    cfg.http.port = server->port();  // the image URLs name this server
    cfg.files.enabled = false;
    store_now_playing_config(cfg);

    WriterOptions options;
    options.interval = std::chrono::milliseconds(20);
    options.read_tags = [this](const std::filesystem::path& path) {
      std::lock_guard guard(tags_lock);
      auto it = tags.find(path.string());
      return it == tags.end() ? TrackTags{} : it->second;
    };
    writer = std::jthread([this, options](std::stop_token stop) {
      now_playing_file_writer(WriterState{}, shared, options, stop);
    });
  }

  void play(const std::string& path, const std::string& title, const std::string& artist, bool playing = true) {
    std::lock_guard guard(shared->player_status->mutex);
    TrackInfo t;
    t.path = path;
    t.title = title;
    t.artist = artist;
    auto& s = shared->player_status->status;
    s.queue = {t};
    s.index = 0;
    s.playing = playing;
  }

  void give_background(const std::string& path, const std::string& bytes) {
    std::lock_guard guard(tags_lock);
    tags[path].background = Picture{"image/svg+xml", bytes, 18};
  }

  std::string background_url(const std::string& bytes) {
    return base + "/api/background?v=" + hash_hex(fnv1a64(bytes));
  }

  testing::TempHome home;
  std::shared_ptr<NowPlayingShared> shared;
  std::shared_ptr<HttpServer> server;
  std::string base;
  std::mutex tags_lock;
  std::map<std::string, TrackTags> tags;
  std::jthread writer;
};

TEST_F(PagesInBrowser, OverlayShowsTheTrackAndFollowsTheStreamWithTagsAsText) {
  play("/m/first.mp3", "First Song", "First Artist");
  ChromiumPage page(base + "/overlay");
  EXPECT_TRUE(page.wait_for("document.getElementById('title').textContent === 'First Song' && "
                            "document.getElementById('artist').textContent === 'First Artist' && "
                            "document.getElementById('row').classList.contains('shown')"));
  EXPECT_EQ(page.eval("document.title"), "Spindrel Player — Now Playing overlay");
  EXPECT_EQ(page.eval("document.getElementById('title').classList.contains('marquee')"), false);

  const std::string title = "<img src=x onerror=\"window.injected=1\">Second, a title far too long for its line";
  play("/m/second.mp3", title, "A & B <i>");
  // The long title scrolls as a marquee: the text twice, two spaces between.
  EXPECT_TRUE(page.wait_for("document.getElementById('title').textContent === " + Json(title + "  " + title).dump() +
                            " && document.getElementById('artist').textContent === 'A & B <i>'"));
  EXPECT_EQ(page.eval("document.getElementById('title').classList.contains('marquee')"), true);
  // Seamless loop: half the scrolling content is exactly where the second copy
  // starts, so the shift back to the start lands on the same picture.
  const std::string seam =
      "(() => { const s = document.querySelector('#title > span'); s.style.animation = 'none';"
      " const r = document.createRange(); const n = s.firstChild; const at = (n.data.length - 2) / 2 + 2;"
      " r.setStart(n, at); r.setEnd(n, at + 1);"
      " return Math.abs(r.getBoundingClientRect().left - s.getBoundingClientRect().left"
      " - s.getBoundingClientRect().width / 2) < 0.5; })()";
  EXPECT_EQ(page.eval(seam), true);
  EXPECT_EQ(page.eval("document.querySelectorAll('#row img').length"), 1);  // the cover alone
  EXPECT_EQ(page.eval("window.injected === undefined"), true);

  play("/m/quiet.mp3", "", "");  // the file stem stands in for an empty title
  EXPECT_TRUE(page.wait_for("document.getElementById('title').textContent === 'quiet'"));

  // The program goes away: the overlay hides until it is back.
  server->stop();
  EXPECT_TRUE(page.wait_for("!document.getElementById('row').classList.contains('shown')"));
}

TEST_F(PagesInBrowser, GalleryCrossfadesToANewBackground) {
  give_background("/m/one.mp3", svg("red"));
  give_background("/m/two.mp3", svg("blue"));
  play("/m/one.mp3", "One", "X");
  ChromiumPage page(base + "/gallery?fade=50");
  const std::string shown = "Array.from(document.querySelectorAll('.layer.shown')).map(l => l.src).join()";
  EXPECT_TRUE(page.wait_for(shown + " === " + Json(background_url(svg("red"))).dump()));

  play("/m/two.mp3", "Two", "X");
  EXPECT_TRUE(page.wait_for(shown + " === " + Json(background_url(svg("blue"))).dump()));
  // The layers swapped roles: the old picture stays on the one faded out.
  EXPECT_EQ(page.eval("document.querySelectorAll('.layer')[0].src !== document.querySelectorAll('.layer')[1].src"),
            true);

  play("/m/two.mp3", "Two", "X", false);  // a pause keeps the picture
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(page.eval(shown), background_url(svg("blue")));
}

}  // namespace
}  // namespace spindrel
