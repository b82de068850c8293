// Test helper: watches $DISPLAY for the first top-level window named NAME to
// be shown, prints where it was shown, then looks at what it shows until the
// file STOP exists and prints how many of the looks were mostly white.
//   x_first_show NAME STOP
//   -> "shown X Y" and "white N of M"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool named(Display* d, Window w, const char* name) {
  char* got = nullptr;
  bool same = XFetchName(d, w, &got) && got && std::strcmp(got, name) == 0;
  if (got) XFree(got);
  return same;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

// A look is mostly white when a quarter of its sampled pixels are light grey
// or white.
bool mostly_white(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
  XImage* image = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) return false;
  long light = 0, all = 0;
  for (int y = 0; y < a.height; y += 5)
    for (int x = 0; x < a.width; x += 5) {
      unsigned long p = XGetPixel(image, x, y);
      unsigned r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      ++all;
      if (r >= 0xd0 && g >= 0xd0 && b >= 0xd0) ++light;
    }
  XDestroyImage(image);
  return all > 0 && light * 4 >= all;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: x_first_show NAME STOP\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "x_first_show: cannot open display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);
  std::printf("watching\n");
  std::fflush(stdout);

  Window shown = None;
  long looks = 0, white = 0;
  for (;;) {
    if (access(argv[2], F_OK) == 0) break;
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (shown == None && e.type == MapNotify && named(d, e.xmap.window, argv[1])) {
        shown = e.xmap.window;
        XWindowAttributes a;
        XGetWindowAttributes(d, shown, &a);
        std::printf("shown %d %d\n", a.x, a.y);
        std::fflush(stdout);
      }
    }
    if (shown != None) {
      ++looks;
      if (mostly_white(d, shown)) ++white;
    }
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, 10);
  }
  std::printf("white %ld of %ld\n", white, looks);
  return 0;
}
