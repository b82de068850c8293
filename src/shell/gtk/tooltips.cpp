#include "shell/gtk/tooltips.h"

#include <cmath>

namespace spindrel::gtk {

namespace {

// Where the press was, while its quiet lasts.
struct Quiet {
  bool on = false;
  double x = 0, y = 0;
};

Quiet& quiet_of(GtkWidget* view) {
  static constexpr const char* KEY = "spindrel-tooltips-quiet";
  auto* q = static_cast<Quiet*>(g_object_get_data(G_OBJECT(view), KEY));
  if (!q) {
    q = new Quiet;
    g_object_set_data_full(G_OBJECT(view), KEY, q, [](gpointer p) { delete static_cast<Quiet*>(p); });
  }
  return *q;
}

gboolean on_press(GtkWidget* view, GdkEventButton* event, gpointer) {
  Quiet& q = quiet_of(view);
  q = {true, event->x_root, event->y_root};
  // Whatever already shows goes with the press.
  gtk_widget_trigger_tooltip_query(view);
  return FALSE;
}

// Once the pointer moves on, the view asks the page again, which has put the
// pressed control's title aside by then.
gboolean on_motion(GtkWidget* view, GdkEventMotion* event, gpointer) {
  Quiet& q = quiet_of(view);
  constexpr double STILL = 2;
  if (q.on && (std::abs(event->x_root - q.x) > STILL || std::abs(event->y_root - q.y) > STILL)) q.on = false;
  return FALSE;
}

gboolean on_leave(GtkWidget* view, GdkEventCrossing* event, gpointer) {
  // The press's own grab and its end also cross; only a real leave ends the quiet.
  if (event->mode == GDK_CROSSING_NORMAL) quiet_of(view).on = false;
  return FALSE;
}

gboolean on_query(GtkWidget* view, gint, gint, gboolean keyboard, GtkTooltip*, gpointer) {
  if (keyboard || !quiet_of(view).on) return FALSE;
  g_signal_stop_emission_by_name(view, "query-tooltip");
  return FALSE;
}

}  // namespace

void quiet_tooltips_after_press(GtkWidget* view) {
  gtk_widget_add_events(view, GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), nullptr);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "leave-notify-event", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query), nullptr);
}

}  // namespace spindrel::gtk
