#!/usr/bin/python3
"""A pass-through FUSE file system that a test can make misbehave like a network share.

    hangfs.py BACKING MOUNTPOINT CONTROL

Every call is passed to BACKING until CONTROL (a plain file outside the mount) says otherwise:
    ok          pass calls through (also what an absent or empty CONTROL means)
    block N     the share stops answering for N seconds from when CONTROL was written: every call
                waits until then, or until CONTROL changes, then goes on as the new state says
                (a hard NFS mount whose server went away)
    eio         every call fails with EIO
A blocked call gives up with EINTR when its caller is interrupted (as a share mounted to be
interruptible does), so a killed program goes away instead of waiting for the share.
The test changes CONTROL by writing a new file and renaming it into place. Unmounting
(`fusermount -u`, or `umount -l` for a lazy unmount) ends the process. Runs in the foreground;
prints "ready" on standard output once the mount answers.
"""
import ctypes
import errno
import os
import sys
import threading
import time

import fusepy as fuse

_interrupted = fuse._libfuse.fuse_interrupted
_interrupted.restype = ctypes.c_int
_interrupted.argtypes = []


class State:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.stamp = None
        self.value = ("ok", 0.0)
        self.written = 0.0

    def read(self):
        try:
            st = os.stat(self.path)
            stamp = (st.st_ino, st.st_mtime_ns, st.st_size)
        except FileNotFoundError:
            return ("ok", 0.0), None
        with self.lock:
            if stamp != self.stamp:
                try:
                    with open(self.path) as f:
                        words = f.read().split()
                except OSError:
                    words = []
                mode = words[0] if words else "ok"
                arg = float(words[1]) if len(words) > 1 else 0.0
                self.value, self.stamp, self.written = (mode, arg), stamp, st.st_mtime_ns / 1e9
            return self.value, self.stamp

    def gate(self):
        (mode, arg), stamp = self.read()
        if mode == "block":
            deadline = self.written + arg
            while time.time() < deadline:
                time.sleep(0.05)
                if self.read()[1] != stamp:
                    break
                if _interrupted():
                    raise fuse.FuseOSError(errno.EINTR)
            (mode, arg), _ = self.read()
        if mode == "eio":
            raise fuse.FuseOSError(errno.EIO)


def passthrough(name):
    def call(self, path, *args):
        self.state.gate()
        try:
            return getattr(self, "_" + name)(self.real(path), *args)
        except OSError as e:
            raise fuse.FuseOSError(e.errno or errno.EIO)
    return call


class HangFs(fuse.Operations):
    def __init__(self, backing, state):
        self.backing = os.path.realpath(backing)
        self.state = state
        self.writing = set()  # handles open for writing

    def real(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    # Calls that take the path first and go straight to os.
    def _getattr(self, p, fh=None):
        st = os.lstat(p)
        return {k: getattr(st, k) for k in ("st_mode", "st_nlink", "st_size", "st_uid", "st_gid",
                                             "st_atime", "st_mtime", "st_ctime", "st_ino")}

    def _readdir(self, p, fh):
        return [".", ".."] + os.listdir(p)

    def _statfs(self, p):
        sv = os.statvfs(p)
        return {k: getattr(sv, k) for k in ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail",
                                             "f_ffree", "f_files", "f_flag", "f_frsize", "f_namemax")}

    def _access(self, p, mode):
        if not os.access(p, mode):
            raise OSError(errno.EACCES, "")

    def _open(self, p, flags):
        fh = os.open(p, flags)
        if flags & (os.O_WRONLY | os.O_RDWR):
            self.writing.add(fh)
        return fh

    def _create(self, p, mode, fi=None):
        fh = os.open(p, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
        self.writing.add(fh)
        return fh

    def _unlink(self, p):
        os.unlink(p)

    def _rmdir(self, p):
        os.rmdir(p)

    def _mkdir(self, p, mode):
        os.mkdir(p, mode)

    def _chmod(self, p, mode):
        os.chmod(p, mode)

    def _chown(self, p, uid, gid):
        os.chown(p, uid, gid)

    def _truncate(self, p, length, fh=None):
        if fh is not None:
            os.ftruncate(fh, length)
        else:
            os.truncate(p, length)

    def _utimens(self, p, times=None):
        os.utime(p, times)

    def _readlink(self, p):
        return os.readlink(p)

    getattr = passthrough("getattr")
    readdir = passthrough("readdir")
    statfs = passthrough("statfs")
    access = passthrough("access")
    open = passthrough("open")
    create = passthrough("create")
    unlink = passthrough("unlink")
    rmdir = passthrough("rmdir")
    mkdir = passthrough("mkdir")
    chmod = passthrough("chmod")
    chown = passthrough("chown")
    truncate = passthrough("truncate")
    utimens = passthrough("utimens")
    readlink = passthrough("readlink")

    def rename(self, old, new):
        self.state.gate()
        try:
            os.rename(self.real(old), self.real(new))
        except OSError as e:
            raise fuse.FuseOSError(e.errno or errno.EIO)

    def read(self, path, size, offset, fh):
        self.state.gate()
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        self.state.gate()
        return os.pwrite(fh, data, offset)

    def flush(self, path, fh):
        # A network share sends what a close flushes only for a file written to; closing a file
        # only read (as a child process does with the descriptors it inherits) does not wait.
        if fh in self.writing:
            self.state.gate()
        return 0

    def fsync(self, path, datasync, fh):
        self.state.gate()
        os.fsync(fh)
        return 0

    def release(self, path, fh):
        # Never held back: the kernel sends it after the caller has gone, and a blocked release
        # would only keep a descriptor of ours open.
        self.writing.discard(fh)
        os.close(fh)
        return 0


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    backing, mountpoint, control = sys.argv[1:]
    state = State(control)

    def announce():
        for _ in range(600):
            if os.path.ismount(mountpoint):
                print("ready", flush=True)
                return
            time.sleep(0.05)
    threading.Thread(target=announce, daemon=True).start()
    fuse.FUSE(HangFs(backing, state), mountpoint, foreground=True, nothreads=False,
              allow_other=os.geteuid() == 0, default_permissions=True)


if __name__ == "__main__":
    main()
