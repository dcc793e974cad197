#!/usr/bin/env python3
"""cmake/Layers.cmake on small trees: the links CMake must refuse, and the includes the compiler must then refuse."""
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

RULES = """\
floor low inner
floor mid one two
floor top
parts mid inner
inside mid .
inside mid a
inside mid b
tests testsupport
"""

TOP = """\
cmake_minimum_required(VERSION 3.25)
project(Small LANGUAGES CXX)
list(APPEND CMAKE_MODULE_PATH ${CMAKE_SOURCE_DIR}/cmake)
include(Batches)
include(Layers)
set(QUILLET_FOLDERS low inner mid one two top)
foreach(folder IN LISTS QUILLET_FOLDERS)
  add_subdirectory(${folder})
endforeach()
quillet_apply_layers()
"""

FILES = {
    "low/Low.h": "#pragma once\ninline int low() { return 1; }\n",
    "low/Low.cpp": '#include "low/Low.h"\nint lowUnit() { return low(); }\n',
    "low/CMakeLists.txt": "add_library(low STATIC Low.cpp)\n",
    "inner/Inner.h": "#pragma once\n",
    "inner/Hidden.h": "#pragma once\n",
    "inner/Inner.cpp": '#include "inner/Hidden.h"\n#include "inner/Inner.h"\n',
    "inner/CMakeLists.txt": "add_library(inner STATIC Inner.cpp)\nquillet_face(inner Inner.h)\n",
    "mid/Record.h": "#pragma once\n",
    "mid/a/A.h": '#pragma once\n#include "mid/Record.h"\n',
    "mid/a/A.cpp": '#include "mid/a/A.h"\n#include "inner/Inner.h"\n',
    "mid/b/B.h": "#pragma once\n",
    "mid/b/B.cpp": '#include "mid/b/B.h"\n#include "mid/a/A.h"\n',
    "mid/CMakeLists.txt": "add_library(mid_record INTERFACE)\nquillet_owns(mid_record .)\n"
                          "add_subdirectory(a)\nadd_subdirectory(b)\n",
    "mid/a/CMakeLists.txt": "add_library(mid_a STATIC A.cpp)\ntarget_link_libraries(mid_a PUBLIC mid_record inner)\n",
    "mid/b/CMakeLists.txt": "add_library(mid_b STATIC B.cpp)\ntarget_link_libraries(mid_b PUBLIC mid_a)\n",
    "one/One.cpp": '#include "low/Low.h"\n',
    "one/CMakeLists.txt": "add_library(one STATIC One.cpp)\ntarget_link_libraries(one PUBLIC low)\n",
    "two/Two.cpp": "",
    "two/CMakeLists.txt": "add_library(two STATIC Two.cpp)\n",
    "top/Main.cpp": '#include "mid/Record.h"\nint main() { return 0; }\n',
    "top/CMakeLists.txt": "add_executable(prog Main.cpp)\ntarget_link_libraries(prog PRIVATE mid_record one)\n",
}


class SmallTree:
    """The small tree, configured once; each try changes some files, configures and builds again, and undoes them."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="layers-cmake-")
        self.src, self.build = os.path.join(self.root, "src"), os.path.join(self.root, "build")
        os.makedirs(os.path.join(self.src, "cmake"))
        for name in ("Layers.cmake", "Batches.cmake"):
            shutil.copy(os.path.join(ROOT, "cmake", name), os.path.join(self.src, "cmake", name))
        self.files = dict(FILES, **{"CMakeLists.txt": TOP, "cmake/layers.rules": RULES})
        self.write(self.files)

    def write(self, files):
        for path, text in files.items():
            full = os.path.join(self.src, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)

    def attempt(self, changes):
        """Returns (step, ok, output): the step that failed ("configure" or "build"), or "build" and True."""
        self.write(changes)
        try:
            done = subprocess.run(["cmake", "-S", self.src, "-B", self.build, "-G", "Ninja"],
                                  capture_output=True, text=True)
            if done.returncode != 0:
                return "configure", False, done.stdout + done.stderr
            done = subprocess.run(["cmake", "--build", self.build, "--", "-k", "0"], capture_output=True, text=True)
            return "build", done.returncode == 0, done.stdout + done.stderr
        finally:
            for path in changes:
                if path in self.files:
                    self.write({path: self.files[path]})
                else:
                    os.remove(os.path.join(self.src, path))

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class LayersInCMake(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tree = SmallTree()

    @classmethod
    def tearDownClass(cls):
        cls.tree.close()

    def test_the_small_tree_builds(self):
        step, ok, out = self.tree.attempt({})
        self.assertTrue(ok, out)

    def test_links_against_the_order(self):
        cases = [
            # (name, file, its text, what the refusal says)
            ("a lower floor links a higher one", "low/CMakeLists.txt",
             "add_library(low STATIC Low.cpp)\ntarget_link_libraries(low PUBLIC one)\n", "one is not below low"),
            ("one floor links its neighbour", "two/CMakeLists.txt",
             "add_library(two STATIC Two.cpp)\ntarget_link_libraries(two PUBLIC one)\n", "one is not below two"),
            ("a part linked by another than its user", "one/CMakeLists.txt",
             "add_library(one STATIC One.cpp)\ntarget_link_libraries(one PUBLIC low inner)\n",
             "inner is a part of mid, which alone links it"),
            ("a lower inner floor links a higher one", "mid/a/CMakeLists.txt",
             "add_library(mid_a STATIC A.cpp)\ntarget_link_libraries(mid_a PUBLIC mid_record inner mid_b)\n",
             "mid/b is not below mid/a"),
            ("a folder in no floor", "CMakeLists.txt", TOP.replace("one two top)", "one two top stray)"),
             "stray (stray): its folder is in no floor"),
        ]
        for name, path, text, why in cases:
            with self.subTest(name):
                step, ok, out = self.tree.attempt({path: text, "stray/CMakeLists.txt": "add_library(stray STATIC S.cpp)\n",
                                           "stray/S.cpp": ""})
                self.assertEqual((step, ok), ("configure", False), out)
                self.assertIn(why, out)

    def test_includes_the_links_do_not_allow(self):
        cases = [
            ("a library not linked", "two/Two.cpp", '#include "low/Low.h"\n', "low/Low.h"),
            ("a header out of the face", "mid/a/A.cpp", '#include "inner/Hidden.h"\n', "inner/Hidden.h"),
            ("a lower inner floor", "mid/a/A.cpp", '#include "mid/b/B.h"\n', "mid/b/B.h"),
        ]
        for name, path, text, header in cases:
            with self.subTest(name):
                step, ok, out = self.tree.attempt({path: text})
                self.assertEqual((step, ok), ("build", False), out)
                self.assertRegex(out, f"{header}' file not found|{header}: No such file or directory")


if __name__ == "__main__":
    unittest.main()
