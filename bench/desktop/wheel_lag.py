#!/usr/bin/env python3
"""How long a wheel click takes to move what a part of the screen shows.

wheel_lag.py X Y W H CLICKS [TIMEOUT_S]
Puts the pointer in the middle of the box X,Y,W,H (screen pixels), then
CLICKS times: waits until the box has shown the same pixels for a while,
sends one wheel click down (button 5, through XTest) and reads the box from
the X server every few milliseconds until it differs. Prints one line:
"<median ms> <worst ms> <moved>/<clicks> ms: <each>" ("-" for a click that
moved nothing within TIMEOUT_S (5) s). The reading is what the X server
holds, so it counts everything up to the frame on the screen.
"""
import ctypes
import statistics
import sys
import time

x, y, w, h, clicks = (int(a) for a in sys.argv[1:6])
timeout_s = float(sys.argv[6]) if len(sys.argv) > 6 else 5.0
STILL_S = 0.3
POLL_S = 0.003


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


xlib = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = ctypes.c_ulong
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XGetImage.restype = ctypes.POINTER(XImage)
xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
xlib.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

dpy = xlib.XOpenDisplay(None)
if not dpy:
    sys.exit("no X display")
root = xlib.XDefaultRootWindow(dpy)
ALL_PLANES, Z_PIXMAP = (1 << 64) - 1, 2


def grab():
    img = xlib.XGetImage(dpy, root, x, y, w, h, ALL_PLANES, Z_PIXMAP)
    if not img:
        sys.exit("XGetImage failed")
    data = ctypes.string_at(img.contents.data, img.contents.bytes_per_line * img.contents.height)
    xlib.XDestroyImage(img)
    return data


def settle():
    """The box once it has not changed for STILL_S (or after 3 s)."""
    last, since, start = grab(), time.monotonic(), time.monotonic()
    while time.monotonic() - since < STILL_S and time.monotonic() - start < 3:
        time.sleep(0.02)
        cur = grab()
        if cur != last:
            last, since = cur, time.monotonic()
    return last


xtst.XTestFakeMotionEvent(dpy, -1, x + w // 2, y + h // 2, 0)
xlib.XSync(dpy, 0)
time.sleep(0.5)
lags = []
for _ in range(clicks):
    before = settle()
    xtst.XTestFakeButtonEvent(dpy, 5, 1, 0)
    xtst.XTestFakeButtonEvent(dpy, 5, 0, 0)
    xlib.XSync(dpy, 0)
    t0 = time.monotonic()
    lag = None
    while time.monotonic() - t0 < timeout_s:
        if grab() != before:
            lag = (time.monotonic() - t0) * 1000
            break
        time.sleep(POLL_S)
    lags.append(lag)
moved = [v for v in lags if v is not None]
each = " ".join("-" if v is None else f"{v:.0f}" for v in lags)
if moved:
    print(f"{statistics.median(moved):.0f} {max(moved):.0f} {len(moved)}/{clicks} ms: {each}")
else:
    print(f"- - 0/{clicks} ms: {each}")
