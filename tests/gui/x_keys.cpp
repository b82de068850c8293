// Test helper: lists the keys the X server holds down on $DISPLAY, one
// keysym name a line, and exits 1 when there is any. A key left down by a
// step repeats into whatever window comes next, so the shell tests check
// that none is before they open a window that takes keys.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdio>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "x_keys: cannot open display\n");
    return 2;
  }
  char keys[32];
  XQueryKeymap(display, keys);
  int held = 0;
  for (int code = 0; code < 256; ++code) {
    if (!(keys[code / 8] & (1 << (code % 8)))) continue;
    KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0);
    const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);
    std::printf("%s\n", name ? name : "?");
    ++held;
  }
  XCloseDisplay(display);
  return held ? 1 : 0;
}
