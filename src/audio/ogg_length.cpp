#include "audio/ogg_length.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace spindrel {

namespace {

constexpr std::size_t PAGE_HEAD = 27;
constexpr std::size_t PAGE_MAX = PAGE_HEAD + 255 + 255 * 255;
// Pages read from the start for the headers and the first two audio pages:
// a comment of several megabytes (a large cover) takes a hundred.
constexpr int HEAD_PAGES = 4096;
// Pages walked in a chain: a day of audio in small pages.
constexpr int CHAIN_PAGES = 1 << 22;
constexpr std::uint8_t CONTINUED = 1, FIRST = 2;

using platform::read_at;

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

struct Page {
  std::uint64_t at = 0;
  std::uint8_t flags = 0;
  std::int64_t granule = -1;
  std::uint32_t serial = 0;
  std::uint64_t head = 0;  // header and lacing values
  std::uint64_t body = 0;
  unsigned packets = 0;  // packets that end on the page
  std::uint64_t end() const { return at + head + body; }
};

// The page whose header starts `bytes` (read from `at`), when it is one.
std::optional<Page> parse_page(const std::uint8_t* bytes, std::size_t n, std::uint64_t at) {
  if (n < PAGE_HEAD || std::memcmp(bytes, "OggS", 4) != 0 || bytes[4] != 0) return std::nullopt;
  const std::size_t segments = bytes[26];
  if (n < PAGE_HEAD + segments) return std::nullopt;
  Page page;
  page.at = at;
  page.flags = bytes[5];
  std::uint64_t granule = 0;
  for (int i = 7; i >= 0; --i) granule = granule << 8 | bytes[6 + i];
  page.granule = static_cast<std::int64_t>(granule);
  page.serial = le32(bytes + 14);
  page.head = PAGE_HEAD + segments;
  for (std::size_t i = 0; i < segments; ++i) {
    page.body += bytes[PAGE_HEAD + i];
    page.packets += bytes[PAGE_HEAD + i] < 255;
  }
  return page;
}

std::optional<Page> read_page(int fd, std::uint64_t at, std::uint64_t size) {
  const auto bytes = read_at(fd, at, PAGE_HEAD + 255);
  auto page = parse_page(bytes.data(), bytes.size(), at);
  if (!page || page->end() > size) return std::nullopt;
  return page;
}

// What the first packet of a stream says of its audio's clock.
struct Codec {
  std::uint32_t rate = 0;
  std::uint32_t pre_skip = 0;  // samples the decoder drops at the start
  std::uint32_t packet_samples = 0;  // the most one packet may hold
};

std::optional<Codec> codec_of(int fd, const Page& bos) {
  const auto p = read_at(fd, bos.at + bos.head, static_cast<std::size_t>(std::min<std::uint64_t>(bos.body, 80)));
  auto starts = [&](std::string_view magic) {
    return p.size() >= magic.size() && std::memcmp(p.data(), magic.data(), magic.size()) == 0;
  };
  Codec c;
  if (starts(std::string_view("\x01vorbis", 7)) && p.size() >= 29) {
    c.rate = le32(&p[12]);
    c.packet_samples = 1u << (p[28] >> 4);  // the long block: a packet yields half of it, or less
  } else if (starts("OpusHead") && p.size() >= 12) {
    c.rate = 48000;  // granule positions count at 48 kHz whatever the input's rate
    c.pre_skip = std::uint32_t(p[10]) | std::uint32_t(p[11]) << 8;
    c.packet_samples = 5760;  // 120 ms
  } else if (starts("Speex   ") && p.size() >= 68) {
    c.rate = le32(&p[36]);
    c.packet_samples = le32(&p[56]) * std::max<std::uint32_t>(le32(&p[64]), 1);
  } else if (starts("\x7F" "FLAC") && p.size() >= 30 && std::memcmp(&p[9], "fLaC", 4) == 0) {
    // STREAMINFO follows its block header: the largest block, then the rate
    // in the first 20 bits after 10 bytes.
    c.packet_samples = std::uint32_t(p[19]) << 8 | p[20];
    c.rate = std::uint32_t(p[27]) << 12 | std::uint32_t(p[28]) << 4 | std::uint32_t(p[29]) >> 4;
  } else {
    return std::nullopt;
  }
  if (c.rate == 0 || c.packet_samples == 0 || c.packet_samples > (1u << 20)) return std::nullopt;
  return c;
}

// One logical stream of audio, as its pages tell it.
struct Link {
  std::uint32_t serial = 0;
  Codec codec;
  // The first two pages that end audio packets, and the last one seen.
  std::int64_t first = -1, second = -1, last = -1;
  std::uint64_t first_body = 0, second_body = 0;
  unsigned first_packets = 0;

  void add(const Page& page) {
    if (page.granule <= 0) return;  // a header page, or one in which no packet ends
    if (first < 0) {
      first = page.granule;
      first_body = page.body;
      first_packets = page.packets;
    } else if (second < 0) {
      second = page.granule;
      second_body = page.body;
    }
    last = page.granule;
  }
  bool started() const { return second >= 0; }

  // Samples from the stream's first to its last. A stream that starts at
  // zero counts no more samples at its first page's end than that page's
  // packets can hold (and one more, begun on the page before). One cut from
  // a longer stream counts on from where it was cut: its start is its first
  // page's granule less what that page holds, judged from the next page's
  // rate of samples to bytes.
  std::optional<double> seconds() const {
    if (first < 0 || last < first) return std::nullopt;
    const double most = (static_cast<double>(first_packets) + 1) * codec.packet_samples + codec.pre_skip;
    const bool from_zero = static_cast<double>(first) <= most;
    double held = most;
    if (second > first && second_body > 0)
      held = static_cast<double>(second - first) * static_cast<double>(first_body) / static_cast<double>(second_body);
    const double start = from_zero ? 0 : static_cast<double>(first) - std::min(held, most);
    const double samples = static_cast<double>(last) - start - codec.pre_skip;
    if (!(samples > 0)) return std::nullopt;
    return samples / codec.rate;
  }
};

// The page's checksum, which audio data that happens to hold "OggS" fails.
bool checksum_holds(const std::uint8_t* page, std::size_t n) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t byte = (i >= 22 && i < 26) ? 0 : page[i];
    crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xFF];
  }
  return crc == le32(page + 22);
}

// The last whole page within the file's last bytes; whether a stream other
// than the first starts there (a false sign only costs a walk).
std::optional<Page> last_page(int fd, std::uint64_t size, bool& other_stream_starts) {
  const std::uint64_t from = size > PAGE_MAX ? size - PAGE_MAX : 0;
  const auto tail = read_at(fd, from, static_cast<std::size_t>(size - from));
  std::vector<std::size_t> marks;
  for (const std::uint8_t* at = tail.data(); at && at + 4 <= tail.data() + tail.size(); ++at) {
    at = static_cast<const std::uint8_t*>(::memmem(at, tail.data() + tail.size() - at, "OggS", 4));
    if (!at) break;
    marks.push_back(static_cast<std::size_t>(at - tail.data()));
  }
  std::optional<Page> found;
  for (auto mark = marks.rbegin(); mark != marks.rend(); ++mark) {
    const std::size_t i = *mark;
    auto page = parse_page(&tail[i], tail.size() - i, from + i);
    if (!page || page->end() > size) continue;
    if (!found && checksum_holds(&tail[i], page->head + page->body)) found = page;
    if ((page->flags & FIRST) && page->at != 0) other_stream_starts = true;
  }
  return found;
}

// Every link of a chain, measured by walking its page headers.
std::optional<double> chain_length(int fd, std::uint64_t size) {
  std::vector<Link> links;
  std::optional<std::uint32_t> audio;  // the serial measured in the current link
  bool in_headers = false;             // a run of pages that start streams
  std::uint64_t at = 0;
  for (int n = 0; n < CHAIN_PAGES && at < size; ++n) {
    auto page = read_page(fd, at, size);
    if (!page) break;
    if (page->flags & FIRST) {
      if (!in_headers) audio.reset();
      in_headers = true;
      if (!audio)
        if (auto codec = codec_of(fd, *page)) {
          audio = page->serial;
          links.push_back(Link{page->serial, *codec});
        }
    } else {
      in_headers = false;
    }
    if (audio && page->serial == *audio) links.back().add(*page);
    at = page->end();
  }
  double total = 0;
  for (const Link& link : links)
    if (auto secs = link.seconds()) total += *secs;
  if (links.empty() || !(total > 0)) return std::nullopt;
  return total;
}

}  // namespace

std::optional<double> ogg_audio_length(const std::filesystem::path& path) {
  auto fd = platform::open_regular_file(path);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || st.st_size <= 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);

  auto bos = read_page(fd->get(), 0, size);
  if (!bos || !(bos->flags & FIRST) || (bos->flags & CONTINUED)) return std::nullopt;
  auto codec = codec_of(fd->get(), *bos);
  if (!codec) return std::nullopt;

  bool other_stream_starts = false;
  auto last = last_page(fd->get(), size, other_stream_starts);
  if (!last) return std::nullopt;
  // A chain, or streams laid side by side: every page is looked at.
  if (other_stream_starts || last->serial != bos->serial) return chain_length(fd->get(), size);

  Link link{bos->serial, *codec};
  std::uint64_t at = 0;
  for (int n = 0; n < HEAD_PAGES && !link.started(); ++n) {
    auto page = read_page(fd->get(), at, size);
    if (!page) break;
    if (page->serial == link.serial) link.add(*page);
    at = page->end();
  }
  if (link.first < 0) return std::nullopt;
  link.last = last->granule;
  return link.seconds();
}

}  // namespace spindrel
