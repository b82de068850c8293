/*
 * Checks how player state and file tags become the published record, the subscriber message, the
 * served pictures and the text files in the output folder. Most tests change the simulated player
 * and then call a single pass directly, so each step is deterministic and can be inspected before
 * the next. WriterState persists between passes, which makes the order of calls matter: many tests
 * run a first pass to set the baseline and then check what a second one does or leaves alone. The
 * last tests run the real thread and cover its waking, sleeping and use of the tag-write flag.
 */
#include "nowplaying/writer.h"

#include <glib.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <thread>

#include "nowplaying/config.h"
#include "audio/tags/tag_writer.h"
#include "audio/tags/tags_written.h"
#include "support/test_support.h"

namespace spindrel {
namespace {

namespace fs = std::filesystem;

// A missing file also reads as empty text, so tests that care about existence check it separately.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replacing a file by renaming another over it changes the inode, so an equal number shows the
// file was not replaced. 0 means the file could not be examined.
ino_t inode(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The padded year exercises trimming on the way to 1999, and 200.5 seconds must become 200500 ms.
TrackInfo track(std::string path, std::string title, std::optional<std::string> artist = "Artist",
                std::string album = "Album") {
  TrackInfo t;
  t.path = std::move(path);
  t.title = std::move(title);
  t.artist = std::move(artist);
  t.album = std::move(album);
  t.year = " 1999 ";
  t.duration = 200.5;
  return t;
}

// Runs passes on the test's own thread over a simulated player, a scripted tag reader and a
// temporary folder.
class WriterPass : public ::testing::Test {
 protected:
  void SetUp() override {
    shared = make_now_playing_shared(std::make_shared<SharedStatus>(), "0.10.3");
    state.out_dir = home.path() / "obs";
    events = std::make_shared<EventQueue>(100);
    // Subscribing a queue lets a test count what a pass published; no message means that the pass
    // found nothing to do.
    shared->subscribers.push_back(events);
    // Counting the calls shows when tags are read again. A path without an entry in the map yields
    // empty tags, like a file without any.
    reader = [this](const fs::path& p) {
      ++reads;
      auto it = tags.find(p.string());
      return it == tags.end() ? TrackTags{} : it->second;
    };
  }

  // Sets up the whole playback state at once. A non-negative index must lie inside the queue,
  // because the title is taken from that entry.
  void play(std::vector<TrackInfo> queue, std::int64_t index, bool playing = true, double position = 1.0) {
    std::lock_guard guard(shared->player_status->mutex);
    auto& s = shared->player_status->status;
    s.queue = std::move(queue);
    s.index = index;
    s.playing = playing;
    s.position = position;
    s.is_radio = false;
    // Reads s.queue because the parameter was moved from above.
    s.title = index >= 0 ? std::optional<std::string>(s.queue[index].title) : std::nullopt;
  }

  // Edits single fields under the player's lock and leaves the rest as the last play set them, so
  // a test can isolate the change that triggers a pass.
  void set(auto fn) {
    std::lock_guard guard(shared->player_status->mutex);
    fn(shared->player_status->status);
  }

  void pass(bool tags_written = false) { now_playing_pass(state, *shared, cfg, tags_written, reader); }

  // Empties the queue without waiting, so the next drain shows just the messages published in
  // between.
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    while (auto m = events->try_receive()) out.push_back(*m);
    return out;
  }

  fs::path out(const char* name) { return state.out_dir / name; }

  testing::TempHome home;
  std::shared_ptr<NowPlayingShared> shared;
  std::shared_ptr<EventQueue> events;
  WriterState state;
  Config cfg;
  std::map<std::string, TrackTags> tags;
  int reads = 0;
  TagReader reader;
};

// The first pass publishes even an empty record, so subscribers have a starting point, but it
// neither creates the folder nor reads tags. The second finds no change and sends nothing.
TEST_F(WriterPass, FirstPassPublishesButKeepsOldFilesWhenNothingPlays) {
  pass();
  auto messages = drain();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], now_playing_json(shared->current_copy()));
  EXPECT_FALSE(fs::exists(state.out_dir));
  EXPECT_EQ(reads, 0);
  pass();
  EXPECT_TRUE(drain().empty());
}

TEST_F(WriterPass, PlayingTrackFillsRecordFilesAndPictures) {
  TrackTags t;
  t.album_artist = " Various\t Artists ";
  t.track_number = 7;
  t.cover = Picture{"image/png", std::string("\x89PNG cover", 10), 3};
  t.background = Picture{"image/jpeg", "bg-bytes", 18};
  tags["/m/one.flac"] = t;
  play({track("/m/one.flac", "  Song\nOne "), track("/m/two.flac", "Two")}, 0, true, 12.3456);
  pass();

  NowPlaying r = shared->current_copy();
  EXPECT_TRUE(r.playing);
  EXPECT_EQ(r.title, "Song One");
  EXPECT_EQ(r.album_artist, "Various Artists");
  EXPECT_EQ(r.track_number, 7u);
  EXPECT_EQ(r.year, 1999u);
  EXPECT_EQ(r.duration_ms, 200500u);
  EXPECT_EQ(r.position_ms, 12345u);
  EXPECT_EQ(r.file_path, "/m/one.flac");
  // The picture's hash is part of the URL, so a different picture gets a different URL and a
  // cached old one is not shown in its place.
  std::string v = hash_hex(fnv1a64(t.cover->data));
  EXPECT_EQ(r.cover_url, "http://127.0.0.1:8321/api/cover?v=" + v);
  EXPECT_EQ(r.background_url, "http://127.0.0.1:8321/api/background?v=" + hash_hex(fnv1a64("bg-bytes")));
  EXPECT_EQ(shared->cover()->mime, "image/png");
  EXPECT_EQ(shared->background()->bytes, "bg-bytes");

  EXPECT_EQ(slurp(out("song.txt")), "Song One");
  EXPECT_EQ(slurp(out("artist.txt")), "Artist");
  EXPECT_EQ(slurp(out("album.txt")), "Album");
  EXPECT_EQ(slurp(out("now_playing.txt")), "Artist \u2014 Song One");
  EXPECT_EQ(slurp(out("cover.jpg")), t.cover->data);  // a PNG keeps its bytes under that name
  EXPECT_FALSE(fs::exists(out("song.tmp")));
}

// Neither a moving position nor a step to a queue entry with the same path and title counts as a
// change. Otherwise normal playback would publish on almost every interval.
TEST_F(WriterPass, OnlyAChangeOfWhatPlaysMakesAPass) {
  play({track("/m/a.mp3", "A"), track("/m/a.mp3", "A")}, 0);
  pass();
  drain();
  set([](PlayerStatus& s) { s.position = 99.0; });
  pass();
  set([](PlayerStatus& s) { s.index = 1; });  // same path, same title
  pass();
  EXPECT_TRUE(drain().empty());
  // Still the 1.0 s from play, although the player is at 99 s: the skipped passes left the record
  // alone.
  EXPECT_EQ(shared->current_copy().position_ms, 1000u);
  EXPECT_EQ(reads, 1);

  set([](PlayerStatus& s) { s.playing = false; });
  pass();
  EXPECT_EQ(drain().size(), 1u);
  EXPECT_EQ(reads, 1);  // same path: tags are not read again
}

// Each case plays a track, pauses it and compares the files. An unknown rule behaves like keep,
// and clear and custom both remove the cover.
TEST_F(WriterPass, PauseFollowsTheConfiguredRule) {
  struct Case {
    std::string on_pause;
    std::string song, artist, line;
    bool cover_kept;
  } cases[] = {
      {"keep", "T", "Artist", "Artist \u2014 T", true},
      {"clear", "", "", "", false},
      {"custom", "Be right back", "", "Be right back", false},
      {"bogus", "T", "Artist", "Artist \u2014 T", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.on_pause);
    // A fresh state and a separate folder keep one case's remembered texts and files from
    // affecting the next.
    state = WriterState{};
    state.out_dir = home.path() / ("obs-" + c.on_pause);
    tags["/m/t.mp3"].cover = Picture{"image/jpeg", "jpeg", 3};
    cfg = Config{};
    cfg.on_pause = c.on_pause;
    // Goes through the same cleaning as titles, so the newline and outer spaces give "Be right
    // back".
    cfg.pause_text = "  Be right\nback ";
    cfg.files.album = false;  // a switched-off file is left alone
    play({track("/m/t.mp3", "T")}, 0);
    pass();
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // pause pass that must not touch it.
    std::ofstream(out("album.txt")) << "mine";
    set([](PlayerStatus& s) { s.playing = false; });
    pass();
    EXPECT_EQ(slurp(out("song.txt")), c.song);
    EXPECT_EQ(slurp(out("artist.txt")), c.artist);
    EXPECT_EQ(slurp(out("now_playing.txt")), c.line);
    EXPECT_EQ(slurp(out("album.txt")), "mine");
    EXPECT_EQ(fs::exists(out("cover.jpg")), c.cover_kept);
  }
}

TEST_F(WriterPass, UnchangedBytesAreNotRewrittenAndOutsideDeletionsStay) {
  play({track("/m/a.mp3", "A")}, 0);
  pass();
  auto before = inode(out("song.txt"));
  // 0 would mean that the file is missing, and the later comparison could then pass with no file
  // at all.
  ASSERT_NE(before, 0u);
  fs::remove(out("artist.txt"));
  set([](PlayerStatus& s) { s.title = "other status title"; });  // a pass, same texts
  pass();
  EXPECT_EQ(inode(out("song.txt")), before);
  EXPECT_FALSE(fs::exists(out("artist.txt")));

  play({track("/m/b.mp3", "B", "Same Artist")}, 0);
  pass();
  EXPECT_EQ(slurp(out("song.txt")), "B");
  EXPECT_EQ(slurp(out("artist.txt")), "Same Artist");  // its content changed
}

TEST_F(WriterPass, RadioPublishesTheStreamTitleWithoutPictures) {
  tags["/m/a.mp3"].cover = Picture{"image/jpeg", "jpeg", 3};
  play({track("/m/a.mp3", "A")}, 0);
  pass();
  ASSERT_TRUE(fs::exists(out("cover.jpg")));
  set([](PlayerStatus& s) {
    // The queue still holds the old track; the negative index is what keeps its artist, path and
    // duration out of the record.
    s.index = -1;
    s.is_radio = true;
    // The control character and the spaces around it collapse to one space.
    s.title = "Radio \x01 One";
  });
  pass();
  NowPlaying r = shared->current_copy();
  EXPECT_EQ(r.title, "Radio One");
  EXPECT_EQ(r.artist, "");
  EXPECT_EQ(r.file_path, "");
  EXPECT_EQ(r.duration_ms, 0u);
  EXPECT_FALSE(r.cover_url);
  EXPECT_FALSE(shared->cover());
  // The previous track's cover must go as well, or a stream would appear with the wrong picture.
  EXPECT_FALSE(fs::exists(out("cover.jpg")));
  EXPECT_EQ(slurp(out("now_playing.txt")), "Radio One");
}

TEST_F(WriterPass, TagWriteRereadsTheCurrentTrack) {
  tags["/m/a.mp3"].cover = Picture{"image/jpeg", "old", 3};
  play({track("/m/a.mp3", "A")}, 0);
  pass();
  auto old_url = shared->current_copy().cover_url;
  tags["/m/a.mp3"].cover = Picture{"image/jpeg", "new", 3};
  // The path is unchanged, so the new cover goes unnoticed until a pass is told that tags were
  // written.
  pass();
  EXPECT_EQ(shared->current_copy().cover_url, old_url);
  pass(true);
  // One read for the first pass and one for the forced pass; the pass between them read nothing.
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(shared->current_copy().cover_url, "http://127.0.0.1:8321/api/cover?v=" + hash_hex(fnv1a64("new")));
  EXPECT_EQ(slurp(out("cover.jpg")), "new");
}

// Just the last extension is dropped, so "My Song.live.mp3" keeps ".live". A name whose one dot
// comes first has no extension and stays whole.
TEST_F(WriterPass, UntitledTrackIsPublishedUnderItsFileStem) {
  play({track("/m/My Song.live.mp3", ""), track("/m/.hidden", "")}, 0);
  pass();
  EXPECT_EQ(shared->current_copy().title, "My Song.live");
  set([](PlayerStatus& s) { s.index = 1; });
  pass();
  EXPECT_EQ(shared->current_copy().title, ".hidden");
}

TEST_F(WriterPass, ImageUrlsFollowTheConfigurationAtTheNextProcessedPass) {
  tags["/m/a.mp3"].cover = Picture{"", "x", 3};
  play({track("/m/a.mp3", "A")}, 0);
  pass();
  cfg.http.host = "::1";
  cfg.http.port = 9000;
  pass();  // nothing changed: no pass
  EXPECT_TRUE(shared->current_copy().cover_url->starts_with("http://127.0.0.1:8321/"));
  set([](PlayerStatus& s) { s.playing = false; });
  pass();
  EXPECT_TRUE(shared->current_copy().cover_url->starts_with("http://[::1]:9000/api/cover?v="));
  cfg.http.host = "";  // the default host, as the server listens on it
  set([](PlayerStatus& s) { s.playing = true; });
  pass();
  EXPECT_TRUE(shared->current_copy().cover_url->starts_with("http://127.0.0.1:9000/api/cover?v="));
}

// Ownership decides removal. The paused track without a cover leaves the user's picture alone even
// under the clear rule. Once the second track has written its own cover over that name, the file
// belongs to the writer, and the next pause removes it.
TEST_F(WriterPass, ACoverInAUserFolderIsOnlyRemovedWhenTheWriterPutItThere) {
  fs::create_directories(state.out_dir);
  std::ofstream(out("cover.jpg")) << "the user's own picture";
  state.user_folder = true;
  cfg.on_pause = "clear";
  play({track("/m/a.mp3", "A")}, 0, false);
  pass();
  EXPECT_EQ(slurp(out("cover.jpg")), "the user's own picture");

  tags["/m/b.mp3"].cover = Picture{"", "ours", 3};
  play({track("/m/b.mp3", "B")}, 0, true);
  pass();
  EXPECT_EQ(slurp(out("cover.jpg")), "ours");
  set([](PlayerStatus& s) { s.playing = false; });
  pass();
  EXPECT_FALSE(fs::exists(out("cover.jpg")));
}

// The working directory belongs to the whole process, so it is restored before the check and later
// tests are not affected.
TEST_F(WriterPass, AnEmptyFolderTextMeansTheWorkingDirectory) {
  auto before = fs::current_path();
  fs::current_path(home.path());
  state.out_dir = "";
  play({track("/m/a.mp3", "Here")}, 0);
  pass();
  fs::current_path(before);
  EXPECT_EQ(slurp(home.path() / "song.txt"), "Here");
}

// Switching files off stops the disk output alone; the record is still published.
TEST_F(WriterPass, FilesSwitchedOffWritesNothing) {
  cfg.files.enabled = false;
  play({track("/m/a.mp3", "A")}, 0);
  pass();
  EXPECT_FALSE(fs::exists(state.out_dir));
  EXPECT_EQ(shared->current_copy().title, "A");
}

std::string data_uri(const std::string& mime, const std::string& bytes) {
  // GLib allocates the encoded text, so it is copied into the string and then released with
  // g_free.
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string uri = "data:" + mime + ";base64," + b64;
  g_free(b64);
  return uri;
}

// Uses a real generated MP3 and the real tag writer, so reading and writing are checked against
// each other.
TEST(TrackTagsReader, ReadsAlbumArtistTrackNumberAndBothPictures) {
  testing::TempHome home;
  auto path = testing::make_tone(home.path() / "t.mp3", 0.2,
                                 {"-metadata", "album_artist=The Band", "-metadata", "track=5/12"});
  TrackTags plain = read_track_tags(path);
  EXPECT_EQ(plain.album_artist, "The Band");
  // From "5/12" the track number is the part before the slash.
  EXPECT_EQ(plain.track_number, 5u);
  EXPECT_FALSE(plain.cover || plain.background);

  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "cover-bytes";
  // The literal is split because a hex escape takes every hex digit that follows: joined, the
  // "bac" of "background" would become part of \xe0.
  const std::string jpeg = "\xff\xd8\xff\xe0" "background";
  TagData data;
  data.title = "T";
  data.track = "5";
  data.cover = data_uri("image/png", png);
  data.cover_changed = true;
  data.background = data_uri("image/jpeg", jpeg);
  data.background_changed = true;
  auto written = write_tag_data(path.string(), data);
  ASSERT_TRUE(written) << written.error();

  TrackTags tags = read_track_tags(path);
  // The data written above sets no album artist, so this also checks that writing other tags keeps
  // the existing one.
  EXPECT_EQ(tags.album_artist, "The Band");
  EXPECT_EQ(tags.track_number, 5u);
  // Stops the test here if a picture is absent, since the lines below dereference both.
  ASSERT_TRUE(tags.cover && tags.background);
  EXPECT_EQ(image_from_picture(*tags.cover).mime, "image/png");
  EXPECT_EQ(tags.cover->data, png);
  EXPECT_EQ(tags.background->data, jpeg);

  // A file that cannot be read gives empty tags, not an error, so callers need no separate failure
  // path.
  TrackTags none = read_track_tags(home.path() / "missing.mp3");
  EXPECT_EQ(none.album_artist, "");
  EXPECT_FALSE(none.track_number || none.cover || none.background);
}

// The writer thread with a short interval, over a status of its own.
struct WriterThread : ::testing::Test {
  WriterThread() {
    // The thread function takes no configuration argument, so the stored one is set to defaults,
    // clearing what an earlier test may have left there.
    store_now_playing_config(Config{});
    state.out_dir = home.path() / "obs";
    options.interval = std::chrono::milliseconds(5);
    options.read_tags = [](const fs::path&) { return TrackTags{}; };
  }
  testing::TempHome home;
  std::shared_ptr<NowPlayingShared> shared = make_now_playing_shared(std::make_shared<SharedStatus>(), "0.10.3");
  WriterState state;
  WriterOptions options;
};

TEST_F(WriterThread, FollowsThePlayerAndTagWrites) {
  // Atomic because the writer thread increments it while the test thread reads it.
  std::atomic<int> reads{0};
  options.read_tags = [&](const fs::path&) {
    ++reads;
    return TrackTags{};
  };
  auto set_track = [&](const char* title) {
    {
      std::lock_guard guard(shared->player_status->mutex);
      auto& s = shared->player_status->status;
      s.queue = {track(std::string("/m/") + title + ".mp3", title)};
      s.index = 0;
      s.playing = true;
    }
    // Needed because the writer sleeps while nothing plays; without this call the first track
    // might not wake it. It comes after the lock is released.
    note_status_change(*shared->player_status);  // as the engine does after a message
  };
  auto wait_for = [&](auto pred) {
    // Polls for about four seconds at least (2000 waits of 2 ms), then tests once more for the
    // result. A passing check returns as soon as the condition holds.
    for (int i = 0; i < 2000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return pred();
  };
  // Declared after the locals its callbacks use, so it is destroyed first: its destructor requests
  // a stop and joins before those references end.
  std::jthread writer([&](std::stop_token stop) { now_playing_file_writer(state, shared, options, stop); });

  set_track("First");
  EXPECT_TRUE(wait_for([&] { return slurp(state.out_dir / "song.txt") == "First"; }));
  set_track("Second");
  EXPECT_TRUE(wait_for([&] { return slurp(state.out_dir / "now_playing.txt") == "Artist \u2014 Second"; }));
  // Taken before the flag is raised, so an increase shows a new tag read although the track stayed
  // the same.
  int before = reads;
  TAGS_WRITTEN.store(true, std::memory_order_release);
  EXPECT_TRUE(wait_for([&] { return reads > before; }));
  EXPECT_FALSE(TAGS_WRITTEN.load());
}

// A pass takes the tag-write flag, so the flag shows whether the writer
// looked: while nothing plays it sleeps until the player says it changed,
// however short its interval.
TEST_F(WriterThread, SleepsWhileNothingPlaysUntilThePlayerChanges) {
  auto flag_taken = [] {
    // Waits about four seconds at least for a pass to clear the flag; the result is false if none
    // did.
    for (int i = 0; i < 2000 && TAGS_WRITTEN.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return !TAGS_WRITTEN.load();
  };
  // Raised before the thread starts, so its first pass has a flag to take.
  TAGS_WRITTEN.store(true, std::memory_order_release);
  std::jthread writer([&](std::stop_token stop) { now_playing_file_writer(state, shared, options, stop); });
  ASSERT_TRUE(flag_taken()) << "the first pass never ran";

  TAGS_WRITTEN.store(true, std::memory_order_release);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // 60 intervals
  EXPECT_TRUE(TAGS_WRITTEN.load()) << "the writer made a pass while nothing played or changed";
  // No status field changes here: the notification alone must wake the writer, which then takes
  // the flag still raised from before.
  note_status_change(*shared->player_status);
  EXPECT_TRUE(flag_taken()) << "a change of the player did not wake the writer";
}

}  // namespace
}  // namespace spindrel
