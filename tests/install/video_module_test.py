#!/usr/bin/env python3
"""The video encoder module as the demopack binary finds and loads it.

    video_module_test.py CASE...      (unittest names: Binary, Missing, Refused, ...)

Environment: DEMOPACK (the built program, with demopack-video.so beside it) and
DEMOPACK_MODULE_DIR (the module's folder in an install prefix, e.g.
lib/x86_64-linux-gnu/demopack). A copy of the program in a scratch folder PREFIX/bin has
no module beside it and none in PREFIX/DEMOPACK_MODULE_DIR,
as a user who installed the program alone would have: what a module there is, or its
absence, is what a case sets up. The few stand-in modules are compiled here with c++.
"""
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

PROGRAM = os.environ.get("DEMOPACK", "")
MODULE = os.path.join(os.path.dirname(PROGRAM), "demopack-video.so")
MODULE_DIR = os.environ.get("DEMOPACK_MODULE_DIR", "")
LINE = "demopack: the video encoder module "
# The interface number the binary expects, from the header both sides are built from.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "host",
                       "video_module_abi.h")) as header:
    INTERFACE = re.search(r"kVideoModuleInterface = (\d+);", header.read()).group(1)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=120, **kw)


def needed(path):
    out = run(["readelf", "-d", path])
    assert out.returncode == 0, out.stderr
    return [line.split("[")[1].rstrip("]") for line in out.stdout.splitlines()
            if "(NEEDED)" in line]


def write_text(path, text):
    with open(path, "w") as f:
        f.write(text)


class Binary(unittest.TestCase):
    """The binary names no FFmpeg library; the module names FFmpeg's and exports one
    symbol."""

    def test_the_binary_needs_no_ffmpeg_library_and_the_module_does(self):
        libs = needed(PROGRAM)
        self.assertTrue(libs)
        self.assertEqual([lib for lib in libs if lib.startswith(("libav", "libsw"))], [])
        self.assertIn("libavcodec", " ".join(needed(MODULE)))

    def test_the_module_exports_its_entry_alone(self):
        out = run(["nm", "-D", "--defined-only", MODULE])
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual([line.split()[-1] for line in out.stdout.splitlines()],
                         ["demopack_video_module"])

    def test_a_video_is_written_through_the_module(self):
        with tempfile.TemporaryDirectory(prefix="demopack module ") as work:
            out = run([PROGRAM, "record", "clip.mp4", "--size", "320x240", "--to", "10",
                       "HYPZOOM"], cwd=work)
            self.assertEqual(out.returncode, 0, out.stderr)
            with open(os.path.join(work, "clip.mp4"), "rb") as f:
                self.assertEqual(f.read(8)[4:], b"ftyp")


class Alone(unittest.TestCase):
    """A copy of the program in a folder of its own, with or without a module."""

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="demopack module ")
        self.bin = os.path.join(self.top, "bin")
        os.mkdir(self.bin)
        self.program = os.path.join(self.bin, "demopack")
        shutil.copy2(PROGRAM, self.program)
        self.work = os.path.join(self.top, "work")
        os.mkdir(self.work)

    def tearDown(self):
        shutil.rmtree(self.top)

    def demopack(self, *args):
        return run([self.program, *args], cwd=self.work)

    def compile_module(self, path, source):
        """A shared library built from C++ `source` (extern "C" entries)."""
        src = os.path.join(self.top, "stand_in.cpp")
        with open(src, "w") as f:
            f.write(source)
        out = run(["c++", "-shared", "-fPIC", "-o", path, src])
        self.assertEqual(out.returncode, 0, out.stderr)

    def assert_video_refused(self, reason):
        """record clip.mp4 fails with the one line naming `reason`, status 1, no file."""
        out = self.demopack("record", "clip.mp4", "--to", "10", "HYPZOOM")
        self.assertEqual(out.returncode, 1, out.stderr)
        self.assertEqual(out.stdout, "")
        lines = out.stderr.splitlines()
        self.assertEqual(len(lines), 1, out.stderr)
        self.assertTrue(lines[0].startswith(LINE), lines[0])
        self.assertIn(" could not be loaded: ", lines[0])
        self.assertIn(reason, lines[0])
        self.assertEqual(os.listdir(self.work), [])
        return lines[0]

    def test_without_a_module_only_videos_fail_with_one_line(self):
        line = self.assert_video_refused("(only videos need it)")
        self.assertIn(self.bin, line)
        self.assertIn(os.path.join(self.top, MODULE_DIR), line)
        for name in ("clip.mkv", "clip.webm"):
            out = self.demopack("record", name, "--to", "10", "HYPZOOM")
            self.assertEqual((out.returncode, out.stderr.splitlines()[0]),
                             (1, line.replace("clip.mp4", name)))
        # Everything else works as it did.
        for args in (["list"], ["--help"], ["run", "--headless"], ["run", "--headless", "HYPZOOM"]):
            out = self.demopack(*args)
            self.assertEqual(out.returncode, 0, f"{args}: {out.stderr}")
        out = self.demopack("record", "one.png", "LOGOSHOW")
        self.assertEqual(out.returncode, 0, out.stderr)
        with open(os.path.join(self.work, "one.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        # Usage errors are still found first, whatever the module.
        for args in (["--quality", "99", "HYPZOOM"], ["NOSUCHPROGRAM"], ["--to", "9999", "RECFILL"]):
            out = self.demopack("record", "clip.mp4", *args)
            self.assertEqual(out.returncode, 2, f"{args}: {out.stderr}")
            self.assertNotIn(LINE, out.stderr)

    def test_the_module_of_the_install_prefix_is_found(self):
        folder = os.path.join(self.top, MODULE_DIR)
        os.makedirs(folder)
        shutil.copy2(MODULE, folder)
        out = self.demopack("record", "clip.webm", "--size", "320x240", "--to", "5", "HYPZOOM")
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertTrue(os.path.getsize(os.path.join(self.work, "clip.webm")) > 0)

    def test_a_module_in_the_current_folder_is_not_loaded(self):
        shutil.copy2(MODULE, self.work)
        out = self.demopack("record", "clip.mp4", "--to", "10", "HYPZOOM")
        self.assertEqual(out.returncode, 1, out.stderr)
        self.assertIn("(only videos need it)", out.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.work, "clip.mp4")))

    def test_broken_modules_are_each_refused_with_their_reason(self):
        target = os.path.join(self.bin, "demopack-video.so")
        entry = ('extern "C" const void* demopack_video_module() {'
                 ' static const struct { int n; unsigned long options, text; void* open; }'
                 ' e = {%s}; return &e; }\n')
        cases = [
            ("not a library", lambda: write_text(target, "not a library\n"),
             "could not be loaded: "),
            ("no entry", lambda: self.compile_module(target, "int unrelated() { return 1; }\n"),
             "it has no demopack_video_module entry"),
            ("another interface", lambda: self.compile_module(target, entry % "999, 0, 0, nullptr"),
             "another version of demopack (module interface 999"),
            ("other options", lambda: self.compile_module(target, entry % (INTERFACE + ", 3, 32, nullptr")),
             "built from other sources than this demopack"),
            ("a folder", lambda: os.mkdir(target), "it is not a regular file"),
        ]
        for what, make, reason in cases:
            with self.subTest(what):
                make()
                self.assert_video_refused(reason)
                if os.path.isdir(target):
                    os.rmdir(target)
                else:
                    os.remove(target)

    def test_a_module_others_can_write_is_refused(self):
        target = os.path.join(self.bin, "demopack-video.so")
        shutil.copy2(MODULE, target)
        os.chmod(target, 0o666)
        self.assert_video_refused("it can be written by anyone")
        os.chmod(target, 0o755)
        os.chmod(self.bin, 0o777)
        self.assert_video_refused("its folder can be written by anyone")
        os.chmod(self.bin, 0o755)
        out = self.demopack("record", "clip.mp4", "--size", "320x240", "--to", "5", "HYPZOOM")
        self.assertEqual(out.returncode, 0, out.stderr)

    def test_every_folder_above_the_module_is_checked(self):
        if os.geteuid() != 0:
            self.skipTest("needs root, to give a file to another user")
        # The program and its module two levels below a folder whose owner or mode varies.
        up = os.path.join(self.top, "up")
        bin_dir = os.path.join(up, "prefix", "bin")
        os.makedirs(bin_dir)
        self.program = os.path.join(bin_dir, "demopack")
        shutil.copy2(PROGRAM, self.program)
        shutil.copy2(MODULE, bin_dir)
        cases = [  # owner, mode of `up`, the reason or None when it loads
            (0, 0o755, None),
            (65534, 0o755, "a folder above it belongs to another user (" + up + ")"),
            (0, 0o777, "a folder above it can be written by anyone (" + up + ")"),
            (0, 0o1777, None),
        ]
        for owner, mode, reason in cases:
            with self.subTest(owner=owner, mode=oct(mode)):
                os.chown(up, owner, 0)
                os.chmod(up, mode)
                if reason is None:
                    out = self.demopack("record", "clip.mp4", "--size", "320x240", "--to", "5",
                                        "HYPZOOM")
                    self.assertEqual(out.returncode, 0, out.stderr)
                    os.remove(os.path.join(self.work, "clip.mp4"))
                else:
                    self.assert_video_refused(reason)
        os.chown(up, 0, 0)
        os.chmod(up, 0o755)

    def test_a_module_swapped_while_it_is_checked_is_never_loaded(self):
        if os.geteuid() != 0:
            self.skipTest("needs root, to give a file to another user")
        # Another user's module, whose constructor leaves a mark, is exchanged with the
        # real one at its name as fast as the system allows while the program starts:
        # whichever file is opened is the one checked and loaded, so the mark never
        # appears. A bounded number of starts, each waited for to its end.
        import ctypes
        import threading
        libc = ctypes.CDLL(None, use_errno=True)
        mark = os.path.join(self.top, "mark")
        target = os.path.join(self.bin, "demopack-video.so")
        other = os.path.join(self.bin, "other.so")
        shutil.copy2(MODULE, target)
        self.compile_module(other, '#include <cstdio>\n__attribute__((constructor)) static void Mark() {'
                            ' std::FILE* f = std::fopen("%s", "w"); if (f) std::fclose(f); }\n' % mark)
        os.chown(other, 65534, 65534)
        stop = threading.Event()
        swaps = [0]

        def swap():
            at = -100  # AT_FDCWD
            while not stop.is_set():
                libc.renameat2(at, target.encode(), at, other.encode(), 2)  # RENAME_EXCHANGE
                swaps[0] += 1

        swapper = threading.Thread(target=swap)
        swapper.start()
        try:
            outcomes = set()
            for _ in range(40):
                out = self.demopack("record", "clip.mp4", "--size", "320x240", "--to", "2",
                                    "HYPZOOM")
                self.assertIn(out.returncode, (0, 1), out.stderr)
                if out.returncode == 1:
                    self.assertIn("belongs to another user", out.stderr)
                else:
                    os.remove(os.path.join(self.work, "clip.mp4"))
                outcomes.add(out.returncode)
                self.assertFalse(os.path.exists(mark), "the other user's module was loaded")
        finally:
            stop.set()
            swapper.join()
        self.assertGreater(swaps[0], 40)


if __name__ == "__main__":
    if not PROGRAM or not MODULE_DIR:
        sys.exit("video_module_test.py: DEMOPACK and DEMOPACK_MODULE_DIR must be set")
    result = unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]], exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
