#include "audio/decode/decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace spindrel {

namespace {

constexpr int IO_BUFFER = 8192;

// Only these containers and codecs are decoded here; ffmpeg transcodes the rest.
constexpr const char* FORMAT_WHITELIST = "mp3,flac,mov,mp4,m4a,wav,aac";
constexpr std::array ALLOWED_CODECS = {
    AV_CODEC_ID_MP3,       AV_CODEC_ID_FLAC,      AV_CODEC_ID_AAC,       AV_CODEC_ID_PCM_S16LE,
    AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S32LE, AV_CODEC_ID_PCM_U8,    AV_CODEC_ID_PCM_F32LE,
    AV_CODEC_ID_PCM_F64LE, AV_CODEC_ID_ADPCM_MS,  AV_CODEC_ID_ADPCM_IMA_WAV,
};

std::string av_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// Where the demuxer's bytes come from: an open file or a block of memory.
struct ByteReader {
  std::FILE* file = nullptr;
  std::vector<std::uint8_t> bytes;
  std::int64_t pos = 0;

  ~ByteReader() {
    if (file) std::fclose(file);
  }

  static int read(void* opaque, uint8_t* buf, int size) {
    auto* r = static_cast<ByteReader*>(opaque);
    if (r->file) {
      std::size_t n = std::fread(buf, 1, static_cast<std::size_t>(size), r->file);
      return n == 0 ? AVERROR_EOF : static_cast<int>(n);
    }
    std::int64_t left = static_cast<std::int64_t>(r->bytes.size()) - r->pos;
    if (left <= 0) return AVERROR_EOF;
    int n = static_cast<int>(std::min<std::int64_t>(left, size));
    std::memcpy(buf, r->bytes.data() + r->pos, static_cast<std::size_t>(n));
    r->pos += n;
    return n;
  }

  static int64_t seek(void* opaque, int64_t offset, int whence) {
    auto* r = static_cast<ByteReader*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (r->file) {
      if (whence == AVSEEK_SIZE) {
        long here = std::ftell(r->file);
        if (std::fseek(r->file, 0, SEEK_END) != 0) return -1;
        long size = std::ftell(r->file);
        std::fseek(r->file, here, SEEK_SET);
        return size;
      }
      if (std::fseek(r->file, static_cast<long>(offset), whence) != 0) return -1;
      return std::ftell(r->file);
    }
    std::int64_t size = static_cast<std::int64_t>(r->bytes.size());
    if (whence == AVSEEK_SIZE) return size;
    std::int64_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? r->pos + offset : size + offset;
    if (target < 0) return -1;
    r->pos = target;
    return target;
  }
};

struct IoDeleter {
  void operator()(AVIOContext* io) const {
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct FormatDeleter {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrDeleter {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

}  // namespace

struct Decoder::Impl {
  ByteReader reader;
  std::unique_ptr<AVIOContext, IoDeleter> io;
  std::unique_ptr<AVFormatContext, FormatDeleter> format;
  std::unique_ptr<AVCodecContext, CodecDeleter> codec;
  std::unique_ptr<SwrContext, SwrDeleter> swr;
  std::unique_ptr<AVPacket, PacketDeleter> packet{av_packet_alloc()};
  std::unique_ptr<AVFrame, FrameDeleter> frame{av_frame_alloc()};
  int stream = -1;
  bool draining = false;
  std::optional<std::int64_t> seek_target;  // in frames
};

namespace {

std::expected<void, std::string> open_impl(Decoder::Impl& d) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(IO_BUFFER));
  if (!buffer) return std::unexpected(std::string("out of memory"));
  d.io.reset(avio_alloc_context(buffer, IO_BUFFER, 0, &d.reader, &ByteReader::read, nullptr, &ByteReader::seek));
  if (!d.io) {
    av_free(buffer);
    return std::unexpected(std::string("out of memory"));
  }
  AVFormatContext* fmt = avformat_alloc_context();
  if (!fmt) return std::unexpected(std::string("out of memory"));
  fmt->pb = d.io.get();
  fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  fmt->format_whitelist = av_strdup(FORMAT_WHITELIST);
  if (int rc = avformat_open_input(&fmt, nullptr, nullptr, nullptr); rc < 0) return std::unexpected(av_text(rc));
  d.format.reset(fmt);
  if (int rc = avformat_find_stream_info(fmt, nullptr); rc < 0) return std::unexpected(av_text(rc));

  int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream < 0) return std::unexpected(std::string("no audio track"));
  const AVCodecParameters* par = fmt->streams[stream]->codecpar;
  if (std::find(ALLOWED_CODECS.begin(), ALLOWED_CODECS.end(), par->codec_id) == ALLOWED_CODECS.end())
    return std::unexpected("unsupported codec: " + std::string(avcodec_get_name(par->codec_id)));
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return std::unexpected(std::string("no decoder for ") + avcodec_get_name(par->codec_id));
  d.codec.reset(avcodec_alloc_context3(codec));
  if (!d.codec) return std::unexpected(std::string("out of memory"));
  if (int rc = avcodec_parameters_to_context(d.codec.get(), par); rc < 0) return std::unexpected(av_text(rc));
  d.codec->pkt_timebase = fmt->streams[stream]->time_base;
  if (int rc = avcodec_open2(d.codec.get(), codec, nullptr); rc < 0) return std::unexpected(av_text(rc));
  if (d.codec->ch_layout.nb_channels <= 0 || d.codec->sample_rate <= 0)
    return std::unexpected(std::string("no audio format"));
  d.stream = stream;
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (static_cast<int>(i) != stream) fmt->streams[i]->discard = AVDISCARD_ALL;

  SwrContext* swr = nullptr;
  int rc = swr_alloc_set_opts2(&swr, &d.codec->ch_layout, AV_SAMPLE_FMT_S16, d.codec->sample_rate,
                               &d.codec->ch_layout, d.codec->sample_fmt, d.codec->sample_rate, 0, nullptr);
  if (rc < 0 || !swr) return std::unexpected(av_text(rc < 0 ? rc : AVERROR(ENOMEM)));
  d.swr.reset(swr);
  if (int r = swr_init(swr); r < 0) return std::unexpected(av_text(r));
  return {};
}

std::optional<double> duration_of(const Decoder::Impl& d) {
  const AVStream* s = d.format->streams[d.stream];
  if (s->duration != AV_NOPTS_VALUE && s->duration > 0) return s->duration * av_q2d(s->time_base);
  if (d.format->duration != AV_NOPTS_VALUE && d.format->duration > 0)
    return static_cast<double>(d.format->duration) / AV_TIME_BASE;
  return std::nullopt;
}

}  // namespace

Decoder::Decoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  channels_ = static_cast<unsigned>(impl_->codec->ch_layout.nb_channels);
  sample_rate_ = static_cast<unsigned>(impl_->codec->sample_rate);
  duration_ = duration_of(*impl_);
}

Decoder::~Decoder() = default;

std::expected<std::unique_ptr<Decoder>, std::string> Decoder::open_file(std::FILE* file) {
  auto impl = std::make_unique<Impl>();
  impl->reader.file = file;
  if (auto r = open_impl(*impl); !r) return std::unexpected(r.error());
  return std::unique_ptr<Decoder>(new Decoder(std::move(impl)));
}

std::expected<std::unique_ptr<Decoder>, std::string> Decoder::open_memory(std::vector<std::uint8_t> bytes) {
  auto impl = std::make_unique<Impl>();
  impl->reader.bytes = std::move(bytes);
  if (auto r = open_impl(*impl); !r) return std::unexpected(r.error());
  return std::unique_ptr<Decoder>(new Decoder(std::move(impl)));
}

// Decodes the next frame into `pending_`; false at the end of the stream.
bool Decoder::decode_more() {
  Impl& d = *impl_;
  for (;;) {
    int rc = avcodec_receive_frame(d.codec.get(), d.frame.get());
    if (rc == 0) {
      AVFrame* f = d.frame.get();
      int out_frames = swr_get_out_samples(d.swr.get(), f->nb_samples);
      pending_.resize(static_cast<std::size_t>(std::max(out_frames, 0)) * channels_);
      auto* dst = reinterpret_cast<uint8_t*>(pending_.data());
      int got = swr_convert(d.swr.get(), &dst, out_frames, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
      pending_.resize(static_cast<std::size_t>(std::max(got, 0)) * channels_);
      pending_pos_ = 0;
      if (d.seek_target) {
        // Drop what lies before the seek target, so a seek lands on the exact sample.
        std::int64_t ts = f->best_effort_timestamp;
        if (ts != AV_NOPTS_VALUE) {
          AVRational tb = d.format->streams[d.stream]->time_base;
          auto start = static_cast<std::int64_t>(std::llround(ts * av_q2d(tb) * sample_rate_));
          std::int64_t drop = std::clamp<std::int64_t>(*d.seek_target - start, 0, got);
          pending_pos_ = static_cast<std::size_t>(drop) * channels_;
          if (drop < got) d.seek_target.reset();
        } else {
          d.seek_target.reset();
        }
      }
      av_frame_unref(f);
      if (pending_pos_ < pending_.size()) return true;
      continue;
    }
    if (rc == AVERROR_EOF) return false;
    if (rc != AVERROR(EAGAIN)) return false;
    if (d.draining) return false;
    // The decoder wants input.
    for (;;) {
      int r = av_read_frame(d.format.get(), d.packet.get());
      if (r < 0) {
        avcodec_send_packet(d.codec.get(), nullptr);
        d.draining = true;
        break;
      }
      bool ours = d.packet->stream_index == d.stream;
      if (ours) {
        int sent = avcodec_send_packet(d.codec.get(), d.packet.get());
        av_packet_unref(d.packet.get());
        if (sent == 0 || sent == AVERROR(EAGAIN)) break;
        // A damaged packet is skipped; the next one may decode.
        continue;
      }
      av_packet_unref(d.packet.get());
    }
  }
}

std::size_t Decoder::read(std::int16_t* out, std::size_t max) {
  max -= max % std::max(1u, channels_);
  std::size_t done = 0;
  while (done < max && !ended_) {
    if (pending_pos_ >= pending_.size() && !decode_more()) {
      ended_ = true;
      break;
    }
    std::size_t n = std::min(max - done, pending_.size() - pending_pos_);
    std::memcpy(out + done, pending_.data() + pending_pos_, n * sizeof(std::int16_t));
    done += n;
    pending_pos_ += n;
  }
  return done;
}

std::expected<void, std::string> Decoder::seek(double secs) {
  Impl& d = *impl_;
  if (!std::isfinite(secs) || secs < 0) secs = 0;
  secs = std::min(secs, 1e9);  // keeps the time-base arithmetic in range
  AVStream* s = d.format->streams[d.stream];
  auto ts = static_cast<std::int64_t>(secs / av_q2d(s->time_base));
  if (s->start_time != AV_NOPTS_VALUE) ts += s->start_time;
  int rc = avformat_seek_file(d.format.get(), d.stream, INT64_MIN, ts, ts, 0);
  if (rc < 0) rc = av_seek_frame(d.format.get(), d.stream, ts, AVSEEK_FLAG_BACKWARD);
  if (rc < 0) return std::unexpected(av_text(rc));
  avcodec_flush_buffers(d.codec.get());
  swr_close(d.swr.get());
  swr_init(d.swr.get());
  pending_.clear();
  pending_pos_ = 0;
  ended_ = false;
  d.draining = false;
  auto start = s->start_time != AV_NOPTS_VALUE ? s->start_time * av_q2d(s->time_base) : 0.0;
  d.seek_target = static_cast<std::int64_t>(std::llround((secs + start) * sample_rate_));
  return {};
}

}  // namespace spindrel
