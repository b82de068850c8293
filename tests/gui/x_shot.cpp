// Test helper: saves the root window of $DISPLAY as a PNG and prints how many
// distinct colours it holds (a blank screen has one).   x_shot OUT.png
#include <gtk/gtk.h>

#include <cstdio>
#include <set>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: x_shot OUT.png\n");
    return 2;
  }
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "x_shot: cannot open display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!shot) return 1;
  GError* error = nullptr;
  if (!gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr)) {
    std::fprintf(stderr, "x_shot: %s\n", error->message);
    return 1;
  }
  std::set<unsigned> colours;
  int n = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  for (int y = 0; y < gdk_pixbuf_get_height(shot) && colours.size() < 1000; y += 2)
    for (int x = 0; x < gdk_pixbuf_get_width(shot); x += 2) {
      const guchar* p = px + y * stride + x * n;
      colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
    }
  std::printf("%zu\n", colours.size());
  return 0;
}
