// The baseline of the start-up benchmark: a bare WebKitGTK window (500 × 660)
// that loads one page; the page's script tells the program it ran, which then
// writes "[READY]" to standard error. SPINDREL_BENCH_ACCELERATION=never,
// on-demand or always sets WebKit's hardware-acceleration policy, so the
// window can run with the same settings as the program it is compared with.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

constexpr const char* PAGE = R"(<!doctype html><html><head><meta charset="utf-8"><title>bare</title></head>
<body><p>bare window</p><script>window.webkit.messageHandlers.ready.postMessage('');</script></body></html>)";

void on_ready(WebKitUserContentManager*, JSCValue*, gpointer) {
  std::fputs("[READY]\n", stderr);
  std::fflush(stderr);
}

}  // namespace

int main() {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("cannot open display\n", stderr);
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 500, 660);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "ready");
  g_signal_connect(content, "script-message-received::ready", G_CALLBACK(on_ready), nullptr);
  WebKitSettings* settings = webkit_settings_new();
  if (const char* policy = std::getenv("SPINDREL_BENCH_ACCELERATION")) {
    std::string_view p = policy;
    webkit_settings_set_hardware_acceleration_policy(
        settings, p == "never"    ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                  : p == "always" ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                  : WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND);
  }
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), PAGE, "about:blank");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
