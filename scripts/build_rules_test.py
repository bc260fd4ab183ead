#!/usr/bin/env python3
"""What the build refuses to configure, each in a small project of its own that uses
the project's own CMake rules (cmake/Rooms.cmake, cmake/Pictures.cmake).

Run by CTest (BuildRules.*): a .cpp that no target builds (in a sub-folder without a
CMakeLists.txt, or left out of a folder's list) and a picture whose description is
missing each fail the configure with the file's name; the same project whole
configures.
"""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write(base, path, text):
    full = os.path.join(base, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as f:
        f.write(text)


def project(base, body):
    write(base, "CMakeLists.txt",
          "cmake_minimum_required(VERSION 3.25)\n"
          "project(rules LANGUAGES CXX)\n"
          f'include("{ROOT}/cmake/Warnings.cmake")\n'
          f'include("{ROOT}/cmake/Rooms.cmake")\n'
          + body +
          "cmake_language(DEFER CALL demopack_check_sources_built)\n")


def configure(base):
    done = subprocess.run(["cmake", "-S", base, "-B", os.path.join(base, "build"), "-G", "Ninja"],
                          capture_output=True, text=True)
    return done.returncode, " ".join((done.stdout + done.stderr).split())


class BuildRules(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.base = self.tmp.name
        write(self.base, "room/room.cpp", "int Room() { return 1; }\n")
        write(self.base, "room/room.h", "#pragma once\n")
        write(self.base, "tool/CMakeLists.txt", "add_executable(tool main.cpp)\n")
        write(self.base, "tool/main.cpp", "int main() {}\n")
        write(self.base, "room/CMakeLists.txt", "demopack_room(NAME dp_room)\n")

    def tearDown(self):
        self.tmp.cleanup()

    def test_whole_project_configures(self):
        project(self.base, "add_subdirectory(room)\nadd_subdirectory(tool)\n")
        status, output = configure(self.base)
        self.assertEqual(status, 0, output)

    def test_sources_no_target_builds(self):
        cases = [
            # (label, extra file, what the configure must say)
            ("a sub-folder without a CMakeLists.txt", "room/more/more.cpp", "room/more/more.cpp"),
            ("a file left out of a folder's list", "tool/helper.cpp", "tool/helper.cpp"),
            ("a folder nothing reads", "lost/lost.cpp", "lost/lost.cpp"),
        ]
        project(self.base, "add_subdirectory(room)\nadd_subdirectory(tool)\n")
        for label, path, expected in cases:
            with self.subTest(label):
                write(self.base, path, "int Lost() { return 2; }\n")
                status, output = configure(self.base)
                os.remove(os.path.join(self.base, path))
                self.assertNotEqual(status, 0, output)
                self.assertIn(f"no target builds {expected}", output)

    def test_missing_picture_is_named(self):
        project(self.base,
                f'include("{ROOT}/cmake/Pictures.cmake")\n'
                "add_subdirectory(room)\nadd_subdirectory(tool)\n"
                "demopack_picture_library(dp_art)\n"
                "demopack_add_picture(TARGET dp_art NAME logo SOURCE art/logo.pic BYTES 10)\n")
        status, output = configure(self.base)
        self.assertNotEqual(status, 0, output)
        self.assertIn("picture logo: its description", output)
        self.assertIn("art/logo.pic is missing", output)


if __name__ == "__main__":
    unittest.main()
