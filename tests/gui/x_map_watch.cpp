// Test helper: watches $DISPLAY for the top-level window named NAME and
// counts how often it is mapped and unmapped until the file STOP exists.
//   x_map_watch NAME STOP   -> "watching", then "mapped N unmapped M"
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

bool named(Display* d, Window w, const char* name) {
  char* got = nullptr;
  bool same = XFetchName(d, w, &got) && got && std::strcmp(got, name) == 0;
  if (got) XFree(got);
  return same;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: x_map_watch NAME STOP\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "x_map_watch: cannot open display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, False);
  std::printf("watching\n");
  std::fflush(stdout);
  Window seen = None;
  long mapped = 0, unmapped = 0;
  while (access(argv[2], F_OK) != 0) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify && (e.xmap.window == seen || (seen == None && named(d, e.xmap.window, argv[1])))) {
        seen = e.xmap.window;
        ++mapped;
      } else if (e.type == UnmapNotify && seen != None && e.xunmap.window == seen) {
        ++unmapped;
      }
    }
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, 20);
  }
  std::printf("mapped %ld unmapped %ld\n", mapped, unmapped);
  return 0;
}
