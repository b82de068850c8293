// Decode + equaliser + visualiser tap of one file as fast as possible, beside
// ffmpeg running ten equalizer filters at the same bands, gains and Q.
#include <cstdio>
#include <string>

#include "audio/source/playback_source.h"
#include "bench_util.h"
#include "platform/process.h"

using namespace spindrel;

namespace {

// Whole numbers only: ffmpeg() casts each gain to int for its filter text, so a fraction here
// would make the two sides apply different gains.
constexpr std::array<float, 10> GAINS = {4, -3, 2, 5, -2, 6, -4, 3, -5, 2};

double decode_only(const std::string& path) {
  return bench::seconds([&] {
    auto decoder = Decoder::open_file(std::fopen(path.c_str(), "rb"));
    std::vector<std::int16_t> buf(4096);
    while ((*decoder)->read(buf.data(), buf.size())) {
    }
  });
}

// Opening the file is timed, since the ffmpeg process has to do that too; the equaliser and tap
// state are built before the clock starts. With `on` false the samples still pass through the same
// source.
double ours(const std::string& path, std::size_t& samples, bool on = true) {
  auto eq = std::make_shared<SharedEq>();
  eq->params = EqParams{GAINS, on};
  EqTap tap{eq, std::make_shared<std::atomic<std::uint64_t>>(1), std::make_shared<VizRing>()};
  return bench::seconds([&] {
    auto decoder = Decoder::open_file(std::fopen(path.c_str(), "rb"));
    if (!decoder) {
      std::fprintf(stderr, "decode: %s\n", decoder.error().c_str());
      std::exit(1);
    }
    auto source = new_file_source(std::move(*decoder), tap);
    std::vector<float> buf(4096);
    // Starts again at zero so the caller is left with the count of one pass, not a sum over the
    // runs.
    samples = 0;
    while (std::size_t n = source->read(buf.data(), buf.size())) samples += n;
  });
}

double ffmpeg(const std::string& path) {
  std::string chain;
  // Joins the filters with commas and none in front, so the chain begins
  // "equalizer=...:g=4,equalizer=...:g=-3".
  for (std::size_t k = 0; k < 10; ++k) {
    if (k) chain += ",";
    chain += "equalizer=f=" + std::to_string(static_cast<int>(EQ_BAND_FREQS[k])) + ":t=q:w=1.4:g=" +
             std::to_string(static_cast<int>(GAINS[k]));
  }
  platform::ProcessSpec spec;
  // The null muxer throws the filtered sound away, so no encoding or disk writing is counted;
  // process start-up is.
  spec.argv = {"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", path, "-af", chain, "-f", "null", "-"};
  spec.timeout = std::chrono::minutes(10);
  double t = bench::seconds([&] {
    auto r = platform::run_process(spec);
    if (!r || !r->success()) {
      std::fprintf(stderr, "ffmpeg failed\n");
      std::exit(1);
    }
  });
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.flac [runs]\n", argv[0]);
    return 2;
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  std::vector<double> a, b;
  std::size_t samples = 0;
  // The two sides alternate, so a change in machine load during the benchmark falls on both.
  for (int i = 0; i < runs; ++i) {
    a.push_back(ours(argv[1], samples));
    b.push_back(ffmpeg(argv[1]));
  }
  double ma = bench::median(a), mb = bench::median(b);
  std::size_t ignored = 0;
  // These two figures come from one pass each, not a median. `ignored` takes the extra pass's
  // count so that `samples` keeps the one from the main runs.
  std::printf("of which decoding alone: %.3f s; with the equaliser off: %.3f s\n", decode_only(argv[1]),
              ours(argv[1], ignored, false));
  std::printf("decode+eq+tap: %.3f s for %zu samples (%.1f Msamples/s)\n", ma, samples, samples / ma / 1e6);
  std::printf("ffmpeg -af 10x equalizer -f null: %.3f s\n", mb);
  // Theirs over ours: 3 s against 1.5 s prints 2.00x, and a figure below 1 means ffmpeg was
  // faster.
  std::printf("speed-up: %.2fx (goal >= 2x)\n", mb / ma);
  return 0;
}
