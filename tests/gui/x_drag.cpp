// Test helper: drags files from the system onto the window under root
// position X Y on $DISPLAY, as a file manager would (the XDND protocol with
// text/uri-list): enter, two pointer positions, then a drop, or with "leave"
// a leave instead of the drop. Answers the target's requests for the data
// and waits for it to finish a drop.
//   x_drag drop|leave X Y PATH...
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// main sets these before any helper runs. pump alone changes the two flags, which is how the
// target's answers reach main.
Display* display;
Window source, target;
Atom xdnd_aware, xdnd_selection, xdnd_enter, xdnd_position, xdnd_status, xdnd_leave, xdnd_drop, xdnd_finished,
    action_copy, uri_list;
std::string uris;
bool accepted = false, finished = false;

// XDND puts the sender's window in the first slot of each message, so callers pass just the other
// four.
void send_message(Atom type, long l1, long l2, long l3, long l4) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = display;
  e.xclient.window = target;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(source);
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(display, target, False, NoEventMask, &e);
  XFlush(display);
}

// A reply whose property stays None tells the requestor that the conversion was refused. That is
// the answer for any type but text/uri-list.
void answer_request(const XSelectionRequestEvent& r) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = display;
  reply.xselection.requestor = r.requestor;
  reply.xselection.selection = r.selection;
  reply.xselection.target = r.target;
  reply.xselection.time = r.time;
  reply.xselection.property = None;
  if (r.target == uri_list) {
    // Old clients may send no property. The convention is then to store the data under the
    // target's own name.
    Atom property = r.property != None ? r.property : r.target;
    XChangeProperty(display, r.requestor, property, uri_list, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(uris.data()), static_cast<int>(uris.size()));
    reply.xselection.property = property;
  }
  XSendEvent(display, r.requestor, False, NoEventMask, &reply);
  XFlush(display);
}

// Handles what comes in for `seconds` or until `done` holds.
template <typename Done>
bool pump(double seconds, Done done) {
  // Done is tested before the deadline, so a condition that already holds returns true without
  // reading an event.
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Xlib may have events queued that poll cannot see on the socket, so the queue is asked first.
    // The 20 ms limit keeps the deadline checked while nothing arrives.
    if (!XPending(display)) {
      pollfd p{ConnectionNumber(display), POLLIN, 0};
      poll(&p, 1, 20);
      continue;
    }
    XEvent e;
    XNextEvent(display, &e);
    if (e.type == SelectionRequest) answer_request(e.xselectionrequest);
    // Bit 0 says whether the target would take the drop here. Each status replaces the last, so a
    // later refusal clears an earlier yes.
    if (e.type == ClientMessage && e.xclient.message_type == xdnd_status) accepted = (e.xclient.data.l[1] & 1) != 0;
    if (e.type == ClientMessage && e.xclient.message_type == xdnd_finished) finished = true;
  }
  return true;
}

// The innermost window under the point that takes drops.
Window aware_window_at(int x, int y) {
  // Goes down from the root one child at a time. The last window seen with XdndAware wins, so a
  // window manager's frame without it is passed through.
  Window root = DefaultRootWindow(display), at = root, child = None;
  int cx, cy;
  Window found = None;
  for (;;) {
    if (!XTranslateCoordinates(display, root, at, x, y, &cx, &cy, &child) || child == None) break;
    at = child;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // The call also succeeds when the property is absent, so data decides.
    if (XGetWindowProperty(display, at, xdnd_aware, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      found = at;
      XFree(data);
    }
  }
  return found;
}

std::string file_uri(const char* path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  // Bytes outside the plain set become %XX: a space (0x20) gives %20. The path should be absolute,
  // or its first part would read as a host name.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; ++p) {
    if (std::isalnum(*p) || std::strchr("/-._~", *p)) {
      out += static_cast<char>(*p);
    } else {
      out += '%';
      out += hex[*p >> 4];
      out += hex[*p & 15];
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || (std::strcmp(argv[1], "drop") != 0 && std::strcmp(argv[1], "leave") != 0)) {
    std::fprintf(stderr, "usage: x_drag drop|leave X Y PATH...\n");
    return 2;
  }
  bool drop = std::strcmp(argv[1], "drop") == 0;
  int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
  for (int i = 4; i < argc; ++i) uris += file_uri(argv[i]) + "\r\n";
  display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "x_drag: cannot open display\n");
    return 1;
  }
  auto atom = [](const char* name) { return XInternAtom(display, name, False); };
  xdnd_aware = atom("XdndAware");
  xdnd_selection = atom("XdndSelection");
  xdnd_enter = atom("XdndEnter");
  xdnd_position = atom("XdndPosition");
  xdnd_status = atom("XdndStatus");
  xdnd_leave = atom("XdndLeave");
  xdnd_drop = atom("XdndDrop");
  xdnd_finished = atom("XdndFinished");
  action_copy = atom("XdndActionCopy");
  uri_list = atom("text/uri-list");

  target = aware_window_at(x, y);
  if (target == None) {
    std::fprintf(stderr, "x_drag: no window takes drops at %d,%d\n", x, y);
    return 1;
  }
  source = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
  // The selection must be owned before the enter message, since the target may ask for the data
  // from then on.
  XSetSelectionOwner(display, xdnd_selection, source, CurrentTime);

  // The top byte holds protocol version 5. Bit 0 is clear, so the types are all in the three slots
  // that follow.
  send_message(xdnd_enter, 5L << 24, static_cast<long>(uri_list), None, None);
  for (int step = 0; step < 2; ++step) {
    // Root x goes in the high 16 bits and y in the low: 100,50 is followed by 104,53.
    send_message(xdnd_position, 0, ((x + step * 4) << 16) | (y + step * 3), CurrentTime, static_cast<long>(action_copy));
    // A refusal does not end the wait, so a target that refuses at first can still accept within
    // the 5 seconds.
    pump(5, [] { return accepted; });
  }
  if (!drop) {
    send_message(xdnd_leave, 0, 0, 0, 0);
    // Keeps the source window and connection alive for half a second while the target handles the
    // leave.
    pump(0.5, [] { return false; });
    std::printf("left\n");
    return 0;
  }
  if (!accepted) {
    std::fprintf(stderr, "x_drag: the window did not accept the drag\n");
    send_message(xdnd_leave, 0, 0, 0, 0);
    return 1;
  }
  // The target may fetch the data only now, so the wait below must go on answering requests or no
  // finish would come.
  send_message(xdnd_drop, 0, CurrentTime, 0, 0);
  if (!pump(10, [] { return finished; })) {
    std::fprintf(stderr, "x_drag: the drop was never finished\n");
    return 1;
  }
  std::printf("dropped\n");
  return 0;
}
