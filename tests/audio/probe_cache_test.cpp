// The probe cache over a counting probe, and over the real probe for empty files.
#include "audio/probe_cache.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "audio/metadata.h"
#include "support/test_support.h"

namespace spindrel {
namespace {

namespace fs = std::filesystem;
using testing::CountingFfprobe;
using testing::TempHome;

struct CountingProbe {
  std::atomic<int> calls{0};
  TrackProbe probe() {
    return [this](const fs::path& p) {
      ++calls;
      TrackInfo t = name_only_track(p);
      std::ifstream in(p);
      std::getline(in, t.album);  // the file's first line shows which content was probed
      return t;
    };
  }
};

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

TEST(ProbeCache, ServesAnUnchangedFileAndProbesAChangedOneAgain) {
  TempHome home;
  CountingProbe counting;
  ProbeCache cache(counting.probe());
  const fs::path song = home.path() / "song.mp3";
  write_text(song, "first");
  EXPECT_EQ(cache.track(song).album, "first");
  EXPECT_EQ(cache.track(song).album, "first");
  EXPECT_EQ(counting.calls, 1);

  write_text(song, "second take");  // another size
  EXPECT_EQ(cache.track(song).album, "second take");
  EXPECT_EQ(counting.calls, 2);

  // Replaced by a file of the same size and modification time, as a tag
  // editor that keeps the time does: another file all the same.
  struct stat before {};
  ASSERT_EQ(::stat(song.c_str(), &before), 0);
  const fs::path copy = home.path() / "copy.tmp";
  write_text(copy, "third takes");
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
  fs::rename(copy, song);
  EXPECT_EQ(cache.track(song).album, "third takes");
  EXPECT_EQ(counting.calls, 3);

  // A path that names nothing is probed every time, and never kept.
  fs::remove(song);
  cache.track(song);
  cache.track(song);
  EXPECT_EQ(counting.calls, 5);
  EXPECT_EQ(cache.last_known(song.native())->album, "third takes");
}

TEST(ProbeCache, ABatchProbesEachPathOnceAndKeepsItsOrder) {
  TempHome home;
  CountingProbe counting;
  ProbeCache cache(counting.probe());
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) {
    const fs::path p = home.path() / ("t" + std::to_string(i % 100) + ".flac");
    if (i < 100) write_text(p, std::to_string(i));
    paths.push_back(p.string());
  }
  paths.push_back((home.path() / "gone.flac").string());
  auto records = cache.tracks(paths);
  ASSERT_EQ(records.size(), paths.size());
  for (std::size_t i = 0; i < 300; ++i) EXPECT_EQ(records[i].album, std::to_string(i % 100));
  EXPECT_EQ(records.back().title, "gone");
  EXPECT_EQ(counting.calls, 101);
  cache.tracks(paths);
  EXPECT_EQ(counting.calls, 102);  // only the missing file again
}

TEST(ProbeCache, ForgetsTheLeastRecentlyUsedBeyondItsCapacity) {
  TempHome home;
  CountingProbe counting;
  ProbeCache cache(counting.probe(), 2);
  auto path = [&](const char* name) {
    fs::path p = home.path() / name;
    if (!fs::exists(p)) write_text(p, name);
    return p;
  };
  for (const char* name : {"a", "b", "a", "c", "a", "b"}) cache.track(path(name));
  // a, b, c probed; a kept by its use; c pushed b out.
  EXPECT_EQ(counting.calls, 4);
  EXPECT_FALSE(cache.last_known(path("c").native()));
}

TEST(ProbeCache, AnEmptyFileIsNamedWithoutAnFfprobe) {
  TempHome home;
  CountingFfprobe ffprobe(home.path() / "bin");
  const fs::path empty = home.path() / "Band - Song.mp3";
  const TrackInfo missing = read_track_info(empty);
  write_text(empty, "");
  const TrackInfo probed = ProbeCache().track(empty);
  EXPECT_EQ(ffprobe.runs(), 0);
  // What the probe gives a file it cannot read at all.
  EXPECT_EQ(probed, missing);
  EXPECT_EQ(probed.title, "Song");
  EXPECT_EQ(probed.artist, "Band");
}

}  // namespace
}  // namespace spindrel
