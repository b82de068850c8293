// Test helper: prints the colour of one point of $DISPLAY's root window as
// "R G B". A step that waits for a page to show something it cannot ask the
// page about watches a point of the screen instead.   x_pixel X Y
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: x_pixel X Y\n");
    return 2;
  }
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "x_pixel: cannot open display\n");
    return 1;
  }
  GdkPixbuf* px = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), std::atoi(argv[1]), std::atoi(argv[2]), 1, 1);
  if (!px) return 1;
  const guchar* p = gdk_pixbuf_get_pixels(px);
  std::printf("%u %u %u\n", p[0], p[1], p[2]);
  g_object_unref(px);
  return 0;
}
