/*
 * Turns a free-text query into up to three search terms and asks the service for each until one
 * gives hits. Every request is a curl run whose reply is parsed within the nesting limit and
 * reduced to distinct hits. A failed run, an unreadable reply and an empty result are treated
 * alike: the next term is tried, and the caller gets an empty list without a reason when none is
 * left.
 */
#include "online/cover_search.h"

#include <array>
#include <unordered_set>

#include "model/json_depth.h"
#include "online/curl.h"
#include "online/text.h"
#include "online/web_client.h"

namespace spindrel::online {

namespace {

// Found as plain text in the lowered query. The leading space ties a match to the start of a word:
// " live" cuts "Song Live 2019" to "Song" but leaves "Alive" whole. The end is open, so " lyric"
// also catches "lyrics". Entries must be lower case.
constexpr std::array<std::string_view, 15> CUT_WORDS = {
    " feat", " ft.", " ft ", " official", " video", " lyric", " audio", " hd",
    " hq",   " 4k",  " remaster", " en vivo", " live", " mv", " visualizer"};

// Changes ASCII letters byte for byte and keeps the length, so a position found in the result is
// valid in the original text too.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

std::string text_of(const Json& element, const char* key) {
  auto it = element.find(key);
  if (it != element.end() && it->is_string()) return it->get<std::string>();
  return {};
}

// The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

std::string cover_search_endpoint() { return SPINDREL_COVER_SEARCH_ENDPOINT; }

std::string clean_cover_query(std::string_view query) {
  // One depth counter for all bracket kinds: "(" may be closed by "]".
  std::string text;
  int depth = 0;
  for (char c : query) {
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      // A stray closing bracket is just dropped. A count below zero would lose the text after it,
      // as characters are kept only at depth 0.
      if (depth > 0) --depth;
    } else if (depth == 0) {
      text += c;
    }
  }

  std::string lower = ascii_lower(text);
  std::size_t cut = std::string::npos;
  // npos is the largest value, so a word that is not found never wins and the earliest match
  // remains.
  for (std::string_view word : CUT_WORDS) cut = std::min(cut, lower.find(word));
  if (cut != std::string::npos) text.resize(cut);

  for (char& c : text)
    if (c == '_' || c == '|') c = ' ';
  // "A_|_B" has become "A", three spaces and "B" by now, and leaves this loop as "A B".
  std::string folded;
  for (char c : text)
    if (!(c == ' ' && !folded.empty() && folded.back() == ' ')) folded += c;

  // " - Song - " needs all three trims: blanks, then dashes, then the blanks that stood inside the
  // dashes.
  std::string_view trimmed = trim_white_space(folded);
  trimmed = trim_char(trimmed, '-');
  return std::string(trim_white_space(trimmed));
}

std::vector<std::string> cover_search_candidates(std::string_view query) {
  std::string cleaned = clean_cover_query(query);
  std::vector<std::string> candidates = {cleaned, std::string(trim_white_space(query))};
  if (auto space = cleaned.rfind(' '); space != std::string::npos) candidates.push_back(cleaned.substr(0, space));
  return candidates;
}

std::vector<CoverHit> cover_hits_from_reply(const Json& reply) {
  std::vector<CoverHit> hits;
  if (!reply.is_object()) return hits;
  auto results = reply.find("results");
  if (results == reply.end() || !results->is_array()) return hits;
  std::unordered_set<std::string> seen;
  for (const Json& e : *results) {
    if (!e.is_object()) continue;
    std::string thumb = text_of(e, "artworkUrl100");
    if (thumb.empty()) continue;
    // The picture size is part of the address. A thumbnail address without "100x100" serves as the
    // full one unchanged.
    std::string full = replace_all(thumb, "100x100", "600x600");
    // Tracks that share their artwork give one hit, with the names of the first.
    if (!seen.insert(full).second) continue;
    hits.push_back({std::move(thumb), std::move(full), text_of(e, "trackName"), text_of(e, "artistName"),
                    text_of(e, "collectionName")});
  }
  return hits;
}

std::vector<CoverHit> search_covers(const std::string& endpoint, std::string_view query) {
  for (const std::string& candidate : cover_search_candidates(query)) {
    std::string_view term = trim_white_space(candidate);
    // "(Live)" cleans to nothing; the second candidate, the query as typed, is still asked.
    if (term.empty()) continue;
    std::string address = endpoint + "?term=" + url_encode_query(term) + "&media=music&limit=12";
    // Each term has its own ten seconds, so a search in which all three time out takes about
    // thirty.
    auto run = run_curl({{"-s", "--max-time", "10", address}, std::nullopt, std::chrono::seconds(10)});
    if (!run) continue;
    auto reply = parse_json_limited(run->out);
    if (!reply) continue;
    auto hits = cover_hits_from_reply(*reply);
    if (!hits.empty()) return hits;
  }
  return {};
}

}  // namespace spindrel::online
