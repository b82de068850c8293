// Damaged media: every fixture cut short at several lengths and with random
// bytes changed goes through the probe, the built-in decoder, the tag reader
// and the picture reader. Each answers a result or an error text; none may
// crash, hang or read out of bounds (the sanitizer build runs this too).
// The seed is printed; SPINDREL_ROBUSTNESS_SEED=<n> repeats a run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>

#include "audio/decode/decoder.h"
#include "audio/metadata.h"
#include "audio/pictures.h"
#include "audio/tags/tag_reader.h"
#include "tag_fixtures.h"

namespace spindrel {
namespace {

using testing::slurp;
using testing::spit;

std::uint64_t robustness_seed() {
  if (const char* text = std::getenv("SPINDREL_ROBUSTNESS_SEED")) return std::strtoull(text, nullptr, 10);
  return std::random_device{}() * 0x100000000ull + std::random_device{}();
}

struct Fixture {
  const char* name;
  std::vector<std::string> ffmpeg_args;
  bool background = true;
};

// Tagged, with a cover and (where the format keeps one) a background, so
// that the damage also lands in tag and picture structures.
std::filesystem::path make_fixture(const std::filesystem::path& dir, const Fixture& f) {
  std::vector<std::string> args = f.ffmpeg_args;
  for (const char* item : {"title=Robust Title", "artist=Robust Artist", "album=Robust Album", "date=2001"}) {
    args.push_back("-metadata");
    args.push_back(item);
  }
  auto path = testing::make_tone(dir / f.name, 0.4, args);
  TagData data = read_tag_data(path.string());
  data.cover = make_data_uri("image/png", testing::png_bytes(700));
  data.cover_changed = true;
  if (f.background) {
    data.background = make_data_uri("image/jpeg", testing::jpeg_bytes(500));
    data.background_changed = true;
  }
  EXPECT_EQ(testing::write_error(data), "") << f.name;
  return path;
}

// Every way of reading the file; the answers themselves may be anything.
void read_every_way(const std::filesystem::path& path) {
  TrackInfo info = read_track_info(path);
  EXPECT_FALSE(info.title.empty());
  TagData tags = read_tag_data(path.string());
  EXPECT_FALSE(tags.title.empty());
  (void)read_track_pictures(path);

  auto decoder = Decoder::open_file(std::fopen(path.c_str(), "rb"));
  if (!decoder) {
    EXPECT_FALSE(decoder.error().empty());
    return;
  }
  // A 0.4 s fixture; far more than that means the decoder never ends.
  std::vector<std::int16_t> buffer(4096);
  auto read_to_the_end = [&] {
    std::size_t total = 0;
    while (std::size_t got = (*decoder)->read(buffer.data(), buffer.size())) {
      total += got;
      ASSERT_LT(total, 44100u * 2 * 30) << "decoding does not end";
    }
  };
  read_to_the_end();
  if ((*decoder)->seek(0.2)) read_to_the_end();
}

// ffprobe, the probe's last duration fallback, is a program of its own and
// starting it for each damaged file would cost most of the run: with PATH
// pointing at an empty folder the probe finds no ffprobe, as on a system
// without one.
class NoPrograms {
 public:
  explicit NoPrograms(const std::filesystem::path& empty) {
    if (const char* path = std::getenv("PATH")) saved_ = path;
    std::filesystem::create_directories(empty);
    setenv("PATH", empty.c_str(), 1);
  }
  ~NoPrograms() {
    if (saved_) setenv("PATH", saved_->c_str(), 1);
    else unsetenv("PATH");
  }

 private:
  std::optional<std::string> saved_;
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

class MediaRobustness : public ::testing::TestWithParam<Fixture> {
 protected:
  testing::TempHome home;
};

TEST_P(MediaRobustness, CutAndChangedFilesGiveAnswersNotCrashes) {
  const Fixture& f = GetParam();
  const std::uint64_t seed = robustness_seed();
  std::cout << "robustness seed " << seed << " (" << f.name << ")" << std::endl;
  RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 random(seed);

  auto original = make_fixture(home.path(), f);
  const std::string bytes = slurp(original);
  ASSERT_GT(bytes.size(), 2000u);
  const std::string ext = original.extension().string();
  NoPrograms no_ffprobe(home.path() / "no-programs");
  auto damaged = [&](const std::string& what, const std::string& content) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + f.name + " " + what);
    auto path = home.path() / ("damaged" + ext);
    spit(path, content);
    read_every_way(path);
  };

  // Cuts inside the first headers, mid-stream and just before trailing tags.
  const std::size_t n = bytes.size();
  std::vector<std::size_t> cuts = {0, 1, 3, 8, 12, 64, 200, 1000, n / 3, n / 2, n - 129, n - 1};
  for (int i = 0; i < 3; ++i) cuts.push_back(std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
  for (std::size_t cut : cuts) damaged("cut at " + std::to_string(cut), bytes.substr(0, cut));

  // Changed bytes near the start and near the end, where headers, tags,
  // pictures and indexes lie, and anywhere.
  for (int variant = 0; variant < 15; ++variant) {
    std::string changed = bytes;
    const std::size_t edge = std::min<std::size_t>(n, 4096);
    const std::size_t from = variant % 3 == 1 ? n - edge : 0, to = variant % 3 == 0 ? edge - 1 : n - 1;
    std::uniform_int_distribution<std::size_t> where(from, to);
    std::uniform_int_distribution<int> mask(1, 255), count(1, 24);
    std::string positions;
    for (int k = count(random); k > 0; --k) {
      std::size_t at = where(random);
      changed[at] = static_cast<char>(changed[at] ^ mask(random));
      positions += " " + std::to_string(at);
    }
    damaged("changed at" + positions, changed);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MediaRobustness,
                         ::testing::Values(Fixture{"t.mp3", {}}, Fixture{"t.flac", {}},
                                           Fixture{"t.ogg", {"-c:a", "libvorbis"}}, Fixture{"t.opus", {}},
                                           Fixture{"t.m4a", {}, false}, Fixture{"t.wav", {}},
                                           Fixture{"t.aiff", {}}, Fixture{"t.wv", {}}),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                           std::string name = info.param.name;
                           return name.substr(name.find('.') + 1);
                         });

}  // namespace
}  // namespace spindrel
