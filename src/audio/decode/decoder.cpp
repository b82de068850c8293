#include "audio/decode/decoder.h"

#include "audio/decode/av_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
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
// Decoding errors in a row after which the rest of the stream counts as lost.
constexpr int MAX_FAILED_FRAMES = 256;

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

using av::CodecDeleter;
using av::FormatDeleter;
using av::FrameDeleter;
using av::IoDeleter;
using av::PacketDeleter;
using av::SwrDeleter;

}  // namespace

struct Decoder::Impl {
  ByteReader reader;
  std::unique_ptr<AVIOContext, IoDeleter> io;
  std::unique_ptr<AVFormatContext, FormatDeleter> format;
  std::unique_ptr<AVCodecContext, CodecDeleter> codec;
  std::unique_ptr<SwrContext, SwrDeleter> swr;
  // What the resampler converts from; frames may change any of it mid-stream.
  AVChannelLayout in_layout{};
  int in_rate = 0;
  AVSampleFormat in_format = AV_SAMPLE_FMT_NONE;
  // What the decoder yields, fixed at opening: the stream's layout (at least
  // stereo where frames may change it) and rate as its first frames give them.
  AVChannelLayout out_layout{};
  int out_rate = 0;
  bool swr_drained = false;  // the resampler's tail has been taken at the end of the stream
  int failed_frames = 0;     // decoding errors in a row
  ~Impl() {
    av_channel_layout_uninit(&in_layout);
    av_channel_layout_uninit(&out_layout);
  }
  std::unique_ptr<AVPacket, PacketDeleter> packet{av_packet_alloc()};
  std::unique_ptr<AVFrame, FrameDeleter> frame{av_frame_alloc()};
  int stream = -1;
  bool draining = false;
  std::optional<std::int64_t> seek_target;  // in frames
};

namespace {

// A layout the resampler can mix from and to: one without a channel order
// becomes the usual layout for its channel count.
int known_layout(const AVChannelLayout& from, AVChannelLayout& to) {
  av_channel_layout_uninit(&to);
  if (from.order == AV_CHANNEL_ORDER_UNSPEC || from.order == AV_CHANNEL_ORDER_CUSTOM) {
    av_channel_layout_default(&to, from.nb_channels);
    return 0;
  }
  return av_channel_layout_copy(&to, &from);
}

// Sets the resampler up to convert frames of the given layout, rate and
// format into the decoder's output. A negative result is FFmpeg's error.
int configure_resampler(Decoder::Impl& d, const AVChannelLayout& layout, int rate, AVSampleFormat format) {
  if (layout.nb_channels <= 0 || rate <= 0) return AVERROR(EINVAL);
  AVChannelLayout in{};
  if (int rc = known_layout(layout, in); rc < 0) return rc;
  SwrContext* swr = nullptr;
  int rc = swr_alloc_set_opts2(&swr, &d.out_layout, AV_SAMPLE_FMT_S16, d.out_rate, &in, format, rate, 0, nullptr);
  if (rc >= 0 && !swr) rc = AVERROR(ENOMEM);
  if (rc >= 0 && in.nb_channels == 1 && d.out_layout.nb_channels > 1) {
    // Mono on every channel at full level, as the output plays a mono file,
    // not at the -3 dB of a centre channel mixed into the sides.
    std::vector<double> matrix(static_cast<std::size_t>(d.out_layout.nb_channels), 1.0);
    rc = swr_set_matrix(swr, matrix.data(), 1);
  }
  if (rc >= 0) rc = swr_init(swr);
  if (rc < 0) {
    swr_free(&swr);
    av_channel_layout_uninit(&in);
    return rc;
  }
  d.swr.reset(swr);
  av_channel_layout_uninit(&d.in_layout);
  d.in_layout = in;
  d.in_rate = rate;
  d.in_format = format;
  d.swr_drained = false;
  return 0;
}

// Converts `count` input frames (none drains the resampler) and appends the
// result to `out`; the number of output frames added.
std::size_t convert(Decoder::Impl& d, const uint8_t* const* in, int count, std::vector<std::int16_t>& out) {
  if (!d.swr) return 0;
  int room = swr_get_out_samples(d.swr.get(), count);
  if (room <= 0) return 0;
  const auto channels = static_cast<std::size_t>(d.out_layout.nb_channels);
  const std::size_t had = out.size();
  out.resize(had + static_cast<std::size_t>(room) * channels);
  auto* dst = reinterpret_cast<uint8_t*>(out.data() + had);
  int got = swr_convert(d.swr.get(), &dst, room, const_cast<const uint8_t**>(in), count);
  out.resize(had + static_cast<std::size_t>(std::max(got, 0)) * channels);
  return static_cast<std::size_t>(std::max(got, 0));
}

// Follows a frame whose layout, rate or sample format differs from the
// previous one (joined files, a stream that changes mid-way): what the old
// set-up still holds goes out first, then the resampler is set up anew.
// False when the frame cannot be converted at all.
bool follow_frame_format(Decoder::Impl& d, const AVFrame& f, std::vector<std::int16_t>& out) {
  auto format = static_cast<AVSampleFormat>(f.format);
  int rate = f.sample_rate > 0 ? f.sample_rate : d.codec->sample_rate;
  AVChannelLayout layout{};
  if (known_layout(f.ch_layout, layout) < 0) return false;
  bool same = d.swr && format == d.in_format && rate == d.in_rate && av_channel_layout_compare(&layout, &d.in_layout) == 0;
  if (!same) {
    convert(d, nullptr, 0, out);
    same = configure_resampler(d, layout, rate, format) == 0;
    if (!same) d.swr.reset();  // never convert with a set-up that does not match the frame
  }
  av_channel_layout_uninit(&layout);
  return same;
}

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
  // Probed here rather than by avformat_open_input, which answers a format
  // outside the list with a bare "Invalid argument".
  const AVInputFormat* input = nullptr;
  if (int rc = av_probe_input_buffer2(d.io.get(), &input, "", nullptr, 0, 0); rc < 0) {
    avformat_free_context(fmt);
    return std::unexpected(rc == AVERROR_INVALIDDATA ? std::string("unrecognised file format") : av_text(rc));
  }
  if (av_match_list(input->name, FORMAT_WHITELIST, ',') <= 0) {
    avformat_free_context(fmt);
    return std::unexpected("unsupported format: " + std::string(input->name));
  }
  if (int rc = avformat_open_input(&fmt, nullptr, input, nullptr); rc < 0) return std::unexpected(av_text(rc));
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

  if (int rc = known_layout(d.codec->ch_layout, d.out_layout); rc < 0) return std::unexpected(av_text(rc));
  if (d.out_layout.nb_channels == 1 && (par->codec_id == AV_CODEC_ID_MP3 || par->codec_id == AV_CODEC_ID_AAC)) {
    // Each MP3 or AAC frame says how many channels it has, and joined files
    // turn from mono to stereo part-way: a mono output would fold the
    // stereo part into one channel. Mono goes out on both.
    av_channel_layout_uninit(&d.out_layout);
    d.out_layout = AV_CHANNEL_LAYOUT_STEREO;
  }
  d.out_rate = d.codec->sample_rate;
  if (int rc = configure_resampler(d, d.codec->ch_layout, d.codec->sample_rate, d.codec->sample_fmt); rc < 0)
    return std::unexpected(av_text(rc));
  return {};
}

// The stream's first timestamp in seconds: what a position in the track adds to it.
double start_secs(const Decoder::Impl& d) {
  const AVStream* s = d.format->streams[d.stream];
  return s->start_time != AV_NOPTS_VALUE ? s->start_time * av_q2d(s->time_base) : 0.0;
}

// How much audio the decoder must see before a place to make that place's
// samples as a decode from the start does. An MP3 frame may take its bits
// from up to 511 bytes of the frames before it (the bit reservoir: several
// frames at low rates), and MP3 and AAC frames overlap their neighbours, so
// a decoder that starts at the target makes silence and then a blend for
// the first tens of milliseconds.
double preroll_secs(const Decoder::Impl& d) {
  const AVCodecParameters* par = d.format->streams[d.stream]->codecpar;
  const int rate = par->sample_rate > 0 ? par->sample_rate : d.out_rate;
  if (rate <= 0) return 0;
  int frames = 0;
  if (par->codec_id == AV_CODEC_ID_MP3) frames = 10;
  else if (par->codec_id == AV_CODEC_ID_AAC) frames = 3;
  const int frame_size = par->frame_size > 0 ? par->frame_size : (par->codec_id == AV_CODEC_ID_MP3 ? 1152 : 1024);
  return std::max<double>(frames * frame_size, par->seek_preroll) / rate;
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
  channels_ = static_cast<unsigned>(impl_->out_layout.nb_channels);
  sample_rate_ = static_cast<unsigned>(impl_->out_rate);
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
  pending_.clear();
  pending_pos_ = 0;
  for (;;) {
    int rc = avcodec_receive_frame(d.codec.get(), d.frame.get());
    if (rc == 0) {
      AVFrame* f = d.frame.get();
      d.failed_frames = 0;
      if (!follow_frame_format(d, *f, pending_)) {
        // A frame the resampler cannot take is skipped, like a damaged packet.
        av_frame_unref(f);
        if (!pending_.empty()) return true;
        continue;
      }
      const std::size_t before = pending_.size() / channels_;
      const auto got = static_cast<std::int64_t>(convert(d, f->extended_data, f->nb_samples, pending_));
      if (d.seek_target) {
        // Drop what lies before the seek target, so a seek lands on the exact sample.
        std::int64_t ts = f->best_effort_timestamp;
        if (ts != AV_NOPTS_VALUE) {
          AVRational tb = d.format->streams[d.stream]->time_base;
          auto start = static_cast<std::int64_t>(std::llround(ts * av_q2d(tb) * sample_rate_));
          std::int64_t drop = std::clamp<std::int64_t>(*d.seek_target - start, 0, got);
          seek_end_ = static_cast<double>(start + got) / sample_rate_ - start_secs(d);
          pending_pos_ = (before + static_cast<std::size_t>(drop)) * channels_;
          if (drop < got) d.seek_target.reset();
        } else {
          d.seek_target.reset();
        }
      }
      av_frame_unref(f);
      if (pending_pos_ < pending_.size()) return true;
      pending_.clear();
      pending_pos_ = 0;
      continue;
    }
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF && ++d.failed_frames < MAX_FAILED_FRAMES) {
      // A frame the decoder could not make (damage, or a change it does not
      // follow) is dropped with the rest of its packet; the stream goes on.
      continue;
    }
    if (rc != AVERROR(EAGAIN) || d.draining) {
      // The end (or a decoder that gave up): what the resampler still holds comes last.
      if (!d.swr_drained) {
        d.swr_drained = true;
        if (!d.seek_target) convert(d, nullptr, 0, pending_);
      }
      return !pending_.empty();
    }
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

std::expected<double, std::string> Decoder::seek(double secs) {
  Impl& d = *impl_;
  if (!std::isfinite(secs) || secs < 0) secs = 0;
  secs = std::min(secs, 1e9);  // keeps the time-base arithmetic in range
  AVStream* s = d.format->streams[d.stream];
  // The decoder starts a little before the target and what it makes up to
  // there is dropped, so the first samples played are those a decode from
  // the start has.
  auto ts = static_cast<std::int64_t>(std::max(0.0, secs - preroll_secs(d)) / av_q2d(s->time_base));
  if (s->start_time != AV_NOPTS_VALUE) ts += s->start_time;
  int rc = avformat_seek_file(d.format.get(), d.stream, INT64_MIN, ts, ts, 0);
  if (rc < 0) rc = av_seek_frame(d.format.get(), d.stream, ts, AVSEEK_FLAG_BACKWARD);
  if (rc < 0) return std::unexpected(av_text(rc));
  avcodec_flush_buffers(d.codec.get());
  if (d.swr) {
    swr_close(d.swr.get());
    if (swr_init(d.swr.get()) < 0) d.swr.reset();  // set up again by the next frame
  }
  d.swr_drained = false;
  pending_.clear();
  pending_pos_ = 0;
  ended_ = false;
  d.draining = false;
  d.seek_target = static_cast<std::int64_t>(std::llround((secs + start_secs(d)) * sample_rate_));
  // Decoded up to the target now, so the answer can say where the audio
  // resumes: there, or at the end when the file holds less.
  seek_end_.reset();
  if (decode_more()) return secs;
  ended_ = true;
  if (seek_end_) return std::clamp(*seek_end_, 0.0, secs);
  return duration_ ? std::min(secs, *duration_) : secs;
}

}  // namespace spindrel
