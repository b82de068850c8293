#include "shell/render_policy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace spindrel {

namespace {

// Mesa's software rasterisers (llvmpipe, softpipe, the classic and DRI
// swrast, OpenSWR), also when a layer such as zink runs on top of one.
constexpr std::array<std::string_view, 5> SOFTWARE = {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swr"};

bool has_word(std::string_view text, std::string_view word) {
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    auto letter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    bool starts = at == 0 || !letter(text[at - 1]);
    bool ends = at + word.size() == text.size() || !letter(text[at + word.size()]);
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

Compositing compositing_for_renderer(std::optional<std::string_view> renderer) {
  if (!renderer || renderer->empty()) return Compositing::Off;
  std::string lower(*renderer);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view word : SOFTWARE)
    if (has_word(lower, word)) return Compositing::Off;
  return Compositing::WebKitDefault;
}

}  // namespace spindrel
