// Test helper: clicks the primary button at root position X Y on $DISPLAY,
// as a person would (XTest).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: x_click X Y\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "x_click: cannot open display\n");
    return 1;
  }
  XTestFakeMotionEvent(display, -1, std::atoi(argv[1]), std::atoi(argv[2]), 0);
  XTestFakeButtonEvent(display, 1, True, 0);
  XTestFakeButtonEvent(display, 1, False, 30);
  XFlush(display);
  XCloseDisplay(display);
  return 0;
}
