// read_track_info over a folder of audio files, beside one ffprobe per file
// with the arguments the probe's last fallback would use; then the probe of
// each large file named on the command line after the folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "audio/metadata.h"
#include "bench_util.h"
#include "platform/process.h"

using namespace spindrel;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [LARGE_FILE...]\n", argv[0]);
    return 2;
  }
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(argv[1]))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());

  std::size_t with_duration = 0;
  std::vector<double> ours;
  for (int run = 0; run < 5; ++run) {
    with_duration = 0;
    ours.push_back(bench::seconds([&] {
      for (const auto& f : files)
        if (read_track_info(f).duration > 0) ++with_duration;
    }));
  }
  double t_ours = bench::median(ours);
  // SPINDREL_PROBE_ONLY: the probe's own figure, without the ffprobe runs.
  if (std::getenv("SPINDREL_PROBE_ONLY")) {
    std::printf("read_track_info: %zu files in %.4f s (%.3f ms each), %zu with a duration\n", files.size(), t_ours,
                t_ours / files.size() * 1e3, with_duration);
    return 0;
  }
  double t_probe = bench::seconds([&] {
    for (const auto& f : files) {
      platform::ProcessSpec spec;
      spec.argv = {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1",
                   ffmpeg_input_path(f)};
      spec.timeout = std::chrono::seconds(30);
      (void)platform::run_process(spec);
    }
  });
  std::printf("read_track_info: %zu files in %.4f s (%.3f ms each), %zu with a duration\n", files.size(), t_ours,
              t_ours / files.size() * 1e3, with_duration);
  std::printf("ffprobe per file: %.3f s (%.2f ms each)\n", t_probe, t_probe / files.size() * 1e3);
  std::printf("speed-up: %.1fx (goal >= 50x)\n", t_probe / t_ours);

  for (int i = 2; i < argc; ++i) {
    std::error_code ec;
    const double gib = static_cast<double>(std::filesystem::file_size(argv[i], ec)) / (1u << 30);
    const double t = bench::seconds([&] { (void)read_track_info(argv[i]); });
    std::printf("probe of %s (%.1f GiB): %.3f s (goal <= 0.5 s)\n", std::filesystem::path(argv[i]).filename().c_str(),
                gib, t);
  }
  return 0;
}
