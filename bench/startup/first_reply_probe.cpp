// Preloaded into the player by the start-up benchmark: writes "[FIRST-REPLY]"
// to standard error when the shell answers a page's first message (a command
// reply or a rejection), then passes every call on to WebKit unchanged.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<bool> seen{false};

void mark() {
  if (seen.exchange(true)) return;
  static const char line[] = "[FIRST-REPLY]\n";
  (void)!write(2, line, sizeof line - 1);
}

template <typename Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void webkit_script_message_reply_return_value(void* reply, void* value) {
  mark();
  static auto real = next<void (*)(void*, void*)>("webkit_script_message_reply_return_value");
  real(reply, value);
}

void webkit_script_message_reply_return_error_message(void* reply, const char* message) {
  mark();
  static auto real = next<void (*)(void*, const char*)>("webkit_script_message_reply_return_error_message");
  real(reply, message);
}

}
