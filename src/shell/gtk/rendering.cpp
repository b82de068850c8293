#include "shell/gtk/rendering.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/gdkx.h>

#include "shell/render_policy.h"

namespace spindrel::gtk {

namespace {

constexpr EGLenum GL_RENDERER_NAME = 0x1F01;  // GL_RENDERER, without pulling in a GL header
using GetString = const unsigned char* (*)(EGLenum);

EGLDisplay egl_display_of(Display* x) {
  auto platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (platform_display) return platform_display(EGL_PLATFORM_X11_KHR, x, nullptr);
  return eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(x));
}

std::optional<std::string> renderer_of(EGLDisplay egl) {
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return std::nullopt;
  const EGLint config_wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  EGLConfig config;
  EGLint found = 0;
  if (!eglChooseConfig(egl, config_wanted, &config, 1, &found) || found < 1) return std::nullopt;
  const EGLint context_wanted[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(egl, config, EGL_NO_CONTEXT, context_wanted);
  if (context == EGL_NO_CONTEXT) return std::nullopt;
  const EGLint surface_wanted[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLSurface surface = eglCreatePbufferSurface(egl, config, surface_wanted);
  std::optional<std::string> renderer;
  auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
  if (surface != EGL_NO_SURFACE && get_string && eglMakeCurrent(egl, surface, surface, context)) {
    if (const unsigned char* text = get_string(GL_RENDERER_NAME)) renderer = reinterpret_cast<const char*>(text);
    eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  if (surface != EGL_NO_SURFACE) eglDestroySurface(egl, surface);
  eglDestroyContext(egl, context);
  return renderer;
}

// Mesa names the driver behind a display: its software one ("swrast",
// "kms_swrast") answers without the cost of a context.
std::optional<std::string> software_driver_of(EGLDisplay egl) {
  using DriverName = const char* (*)(EGLDisplay);
  auto driver_name = reinterpret_cast<DriverName>(eglGetProcAddress("eglGetDisplayDriverName"));
  const char* name = driver_name ? driver_name(egl) : nullptr;
  if (name && compositing_for_renderer(name) == Compositing::Off) return name;
  return std::nullopt;
}

std::optional<std::string> renderer_on(Display* x) {
  EGLDisplay egl = egl_display_of(x);
  if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr)) return std::nullopt;
  std::optional<std::string> renderer = software_driver_of(egl);
  if (!renderer) renderer = renderer_of(egl);
  eglReleaseThread();
  eglTerminate(egl);
  return renderer;
}

// Asked once per process, before GTK opens its display where possible.
std::optional<std::optional<std::string>>& known_renderer() {
  static std::optional<std::optional<std::string>> known;
  return known;
}

}  // namespace

std::optional<std::string> display_gl_renderer() {
  if (known_renderer()) return *known_renderer();
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  known_renderer() = renderer_on(gdk_x11_display_get_xdisplay(display));
  return *known_renderer();
}

void keep_gtk_off_software_gl() {
  // No display of GTK's yet: EGL opens a connection of its own to $DISPLAY.
  if (!g_getenv("DISPLAY")) return;  // GTK reports the missing display
  known_renderer() = renderer_on(nullptr);
  // GTK sets up GLX as it opens the display; on Mesa's software rasteriser
  // that alone starts a rendering thread per core that nothing ever uses.
  if (compositing_for_renderer(*known_renderer()) == Compositing::Off) g_setenv("GDK_GL", "disable", FALSE);
}

void choose_acceleration_policy(WebKitSettings* settings) {
  if (compositing_for_renderer(display_gl_renderer()) == Compositing::Off)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

WebKitWebView* new_web_view(WebKitWebContext* context, WebKitSettings* settings, WebKitUserContentManager* content,
                            WebKitWebView* related) {
  if (related)
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                                        "user-content-manager", content, nullptr));
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                      "user-content-manager", content, nullptr));
}

}  // namespace spindrel::gtk
