// The overlay and gallery pages in headless Chromium against the real server.
#include <gtest/gtest.h>

#include "nowplaying/chromium_page.h"
#include "nowplaying/http_server.h"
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
  }

  // What the writer does with a new record: store it, then push it.
  void publish(const NowPlaying& record) {
    {
      std::unique_lock guard(shared->current_lock);
      shared->current = record;
    }
    broadcast_to_sse_clients(*shared, now_playing_json(record));
  }

  std::string background(const std::string& bytes) {
    auto image = std::make_shared<const EmbeddedImage>(EmbeddedImage{bytes, "image/svg+xml", fnv1a64(bytes)});
    std::unique_lock guard(shared->background_lock);
    shared->background_image = image;
    return base + "/api/background?v=" + hash_hex(image->hash);
  }

  testing::TempHome home;
  std::shared_ptr<NowPlayingShared> shared;
  std::shared_ptr<HttpServer> server;
  std::string base;
};

TEST_F(PagesInBrowser, OverlayShowsTheTrackAndFollowsTheStreamWithTagsAsText) {
  NowPlaying first;
  first.playing = true;
  first.title = "First Song";
  first.artist = "First Artist";
  publish(first);
  ChromiumPage page(base + "/overlay");
  EXPECT_TRUE(page.wait_for("document.getElementById('title').textContent === 'First Song' && "
                            "document.getElementById('artist').textContent === 'First Artist' && "
                            "document.getElementById('row').classList.contains('shown')"));
  EXPECT_EQ(page.eval("document.title"), "Spindrel Player — Now Playing overlay");

  NowPlaying second = first;
  second.title = "<img src=x onerror=\"window.injected=1\">Second";
  second.artist = "A & B <i>";
  publish(second);
  // The long title scrolls as a marquee: the text twice, two spaces between.
  std::string doubled = second.title + "  " + second.title;
  EXPECT_TRUE(page.wait_for("document.getElementById('title').textContent === " + Json(doubled).dump() +
                            " && document.getElementById('artist').textContent === 'A & B <i>'"));
  EXPECT_EQ(page.eval("document.getElementById('title').classList.contains('marquee')"), true);
  EXPECT_EQ(page.eval("document.getElementById('artist').classList.contains('marquee')"), false);
  EXPECT_EQ(page.eval("document.querySelectorAll('#row img').length"), 1);  // the cover alone
  EXPECT_EQ(page.eval("window.injected === undefined"), true);

  NowPlaying silent;
  publish(silent);  // an empty title hides the overlay
  EXPECT_TRUE(page.wait_for("!document.getElementById('row').classList.contains('shown')"));
}

TEST_F(PagesInBrowser, GalleryCrossfadesToANewBackground) {
  NowPlaying record;
  record.title = "One";
  record.background_url = background(svg("red"));
  publish(record);
  ChromiumPage page(base + "/gallery?fade=50");
  const std::string shown_src = "Array.from(document.querySelectorAll('.layer.shown')).map(l => l.src)";
  EXPECT_TRUE(page.wait_for(shown_src + ".join() === " + Json(*record.background_url).dump()));

  record.title = "Two";
  record.background_url = background(svg("blue"));
  publish(record);
  EXPECT_TRUE(page.wait_for(shown_src + ".join() === " + Json(*record.background_url).dump()));
  // The two layers swapped: the old picture stays on the layer now fading out.
  EXPECT_EQ(page.eval("document.querySelectorAll('.layer')[0].src !== document.querySelectorAll('.layer')[1].src"),
            true);

  record.playing = false;  // pausing keeps the picture
  publish(record);
  EXPECT_EQ(page.eval(shown_src + ".length"), 1);
}

}  // namespace
}  // namespace spindrel
