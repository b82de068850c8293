#include "audio/decode/stream_probe.h"

#include "audio/decode/av_handles.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/files.h"

namespace spindrel {

namespace {

constexpr int IO_BUFFER = 32 * 1024;
// How much of the file the library may read to find the streams and their
// format: far more than any real file needs, far less than a huge odd one.
constexpr std::int64_t PROBE_BYTES = 2 << 20;
constexpr std::int64_t ANALYZE_MICROSECONDS = 2 * AV_TIME_BASE;

// Everything the probe may read: the library's parsers read on through a
// file in which they find no frame (gigabytes of zeros) until its end.
constexpr std::int64_t READ_BUDGET = 8 << 20;

struct Reader {
  int fd;
  std::int64_t pos = 0;
  std::int64_t budget = READ_BUDGET;

  static int read(void* opaque, uint8_t* buf, int size) {
    auto* r = static_cast<Reader*>(opaque);
    if (r->budget <= 0) return AVERROR_EOF;
    size = static_cast<int>(std::min<std::int64_t>(size, r->budget));
    for (;;) {
      ssize_t n = ::pread(r->fd, buf, static_cast<std::size_t>(size), r->pos);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return AVERROR(errno);
      if (n == 0) return AVERROR_EOF;
      r->pos += n;
      r->budget -= n;
      return static_cast<int>(n);
    }
  }
  static int64_t seek(void* opaque, int64_t offset, int whence) {
    auto* r = static_cast<Reader*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
      off_t end = ::lseek(r->fd, 0, SEEK_END);
      return end < 0 ? AVERROR(errno) : end;
    }
    std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? r->pos : ::lseek(r->fd, 0, SEEK_END);
    if (base < 0 || base + offset < 0) return AVERROR(EINVAL);
    r->pos = base + offset;
    return r->pos;
  }
};

// No container may make the library open anything else (a playlist naming
// other files or addresses): the probe reads this one file only.
int refuse_nested(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

using av::FormatDeleter;
using av::IoDeleter;

// Only a failure to read the file at all leaves the question open.
bool content_refused(int rc) { return rc != AVERROR(EIO) && rc != AVERROR(ENOMEM); }

void take_stream(const AVFormatContext& fmt, int index, StreamFacts& facts) {
  const AVStream* s = fmt.streams[index];
  facts.sample_rate = s->codecpar->sample_rate > 0 ? static_cast<unsigned>(s->codecpar->sample_rate) : 0;
  // Opus always decodes at 48 kHz; some containers (WebM) give the rate the
  // encoder was fed.
  if (s->codecpar->codec_id == AV_CODEC_ID_OPUS) facts.sample_rate = 48000;
  facts.channels = s->codecpar->ch_layout.nb_channels > 0 ? static_cast<unsigned>(s->codecpar->ch_layout.nb_channels) : 0;
  const std::int64_t kbps = s->codecpar->bit_rate / 1000;
  facts.bitrate = kbps > 0 ? static_cast<unsigned>(std::min<std::int64_t>(kbps, 0xFFFFFFFF)) : 0;
  if (s->duration != AV_NOPTS_VALUE && s->duration > 0) facts.duration = s->duration * av_q2d(s->time_base);
  else if (fmt.duration != AV_NOPTS_VALUE && fmt.duration > 0) facts.duration = double(fmt.duration) / AV_TIME_BASE;
}

bool complete(const StreamFacts& f) { return f.duration > 0 && f.sample_rate > 0 && f.channels > 0; }

}  // namespace

StreamFacts probe_stream(const std::filesystem::path& path) {
  StreamFacts facts;
  auto fd = platform::open_regular_file(path);
  if (!fd) {
    // ffprobe would open the file as this process does, and fail the same
    // way (no permission, gone, a name too long); only a shortage of this
    // process's own descriptors leaves it worth asking.
    facts.answered = fd.error() != platform::os_error_text(EMFILE) && fd.error() != platform::os_error_text(ENFILE);
    return facts;
  }
  Reader reader{fd->get()};
  auto* buffer = static_cast<unsigned char*>(av_malloc(IO_BUFFER));
  if (!buffer) return facts;
  std::unique_ptr<AVIOContext, IoDeleter> io(
      avio_alloc_context(buffer, IO_BUFFER, 0, &reader, &Reader::read, nullptr, &Reader::seek));
  if (!io) {
    av_free(buffer);
    return facts;
  }
  const AVInputFormat* input = nullptr;
  // The name is a hint for formats known by their extension only.
  const std::string name = path.filename().string();
  int rc = av_probe_input_buffer2(io.get(), &input, name.c_str(), nullptr, 0, static_cast<unsigned>(PROBE_BYTES));
  if (rc < 0) {
    facts.answered = content_refused(rc);
    return facts;
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return facts;
  raw->pb = io.get();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  raw->io_open = refuse_nested;
  raw->probesize = PROBE_BYTES;
  raw->max_analyze_duration = ANALYZE_MICROSECONDS;
  rc = avformat_open_input(&raw, nullptr, input, nullptr);
  if (rc < 0) {
    facts.answered = content_refused(rc);
    return facts;
  }
  std::unique_ptr<AVFormatContext, FormatDeleter> fmt(raw);
  facts.answered = true;
  auto audio = [&] {
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
      if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return static_cast<int>(i);
    return -1;
  };
  if (int i = audio(); i >= 0) take_stream(*fmt, i, facts);
  if (complete(facts)) return facts;
  // What the container's header leaves open, the first packets tell.
  if (avformat_find_stream_info(fmt.get(), nullptr) < 0) return facts;
  int best = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (best >= 0) take_stream(*fmt, best, facts);
  return facts;
}

}  // namespace spindrel
