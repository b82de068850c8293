#pragma once
// How the web views render on this machine: WebKit's hardware-acceleration
// policy chosen by what GL the display offers, asked once before the first
// view is made.
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace spindrel::gtk {

// The GL_RENDERER string of an OpenGL ES context made through EGL on the
// default display (Mesa's software driver is named without making one), or
// none when no context can be made.
std::optional<std::string> display_gl_renderer();

// Before GTK opens its display: asks the display's GL once, and where the
// web views will never composite, keeps GTK from setting up GL of its own.
void keep_gtk_off_software_gl();

// Sets the policy on `settings`: never composite through GL where the
// renderer is a software one (or there is none); WebKit's own choice where
// the GL is real.
void choose_acceleration_policy(WebKitSettings* settings);

// A new view with its own content manager. Given `related`, it shares that
// view's web process (and so its context) instead of starting one of its
// own: each process costs tens of MiB, so the small windows share the deck's.
// Without it the view gets a process of its own, ended with the view.
WebKitWebView* new_web_view(WebKitWebContext* context, WebKitSettings* settings, WebKitUserContentManager* content,
                            WebKitWebView* related);

}  // namespace spindrel::gtk
