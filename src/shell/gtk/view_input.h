#pragma once
// Keeps a view's keys and clicks in the order they were made
// (shell/input_order.h): the view's key, button and motion events pass
// through here, one that would overtake events the page has not seen yet is
// held with everything after it, and the page is asked what it has seen until
// it has caught up. The page counts them in the shell's internals script.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "shell/input_order.h"

namespace spindrel::gtk {

class ViewInput : public std::enable_shared_from_this<ViewInput> {
 public:
  static std::shared_ptr<ViewInput> attach(WebKitWebView* view);
  ~ViewInput();
  ViewInput(const ViewInput&) = delete;
  ViewInput& operator=(const ViewInput&) = delete;

 private:
  explicit ViewInput(WebKitWebView* view);
  static gboolean on_event(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent load, gpointer self);
  void ask();
  void schedule(std::chrono::milliseconds delay);

  WebKitWebView* view_;
  GCancellable* cancel_;
  InputOrder order_;
  guint timer_ = 0;
  gulong event_handler_ = 0, load_handler_ = 0;
};

}  // namespace spindrel::gtk
