#pragma once
// A press on a control puts its tooltip away. The web view takes a control's
// title as the pointer reaches it, and GTK would still pop that text up after
// a quick click; the page puts the title aside on the press, but the view
// learns of that only at the pointer's next move. So from a press until the
// pointer moves on or leaves the view, no tooltip shows.
#include <gtk/gtk.h>

namespace spindrel::gtk {

void quiet_tooltips_after_press(GtkWidget* view);

}  // namespace spindrel::gtk
