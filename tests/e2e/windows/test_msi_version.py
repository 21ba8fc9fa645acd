#!/usr/bin/python3
"""The installer's ProductVersion for our version texts (packaging/windows/make-wxs.py):
within Windows Installer's 255.255.65535, rising with every release in the order the
self-update gives them, and a version that cannot be mapped stops the build."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "packaging", "windows"))
import importlib.util  # noqa: E402

loader_spec = importlib.util.spec_from_file_location("make_wxs", os.path.join(sys.path[0], "make-wxs.py"))
make_wxs = importlib.util.module_from_spec(loader_spec)
loader_spec.loader.exec_module(make_wxs)


def fields(v):
    return tuple(int(x) for x in v.split("."))


class ProductVersion(unittest.TestCase):
    def test_mapping(self):
        for text, want in [
            ("2026.24.0+27278842238", "26.24.0"),
            ("2026.24.0", "26.24.0"),
            ("2026.24.3-rc.1+5", "26.24.3"),
            ("2000.0.0", "0.0.0"),
            ("2255.255.65535+1", "255.255.65535"),
        ]:
            with self.subTest(text=text):
                self.assertEqual(make_wxs.product_version(text), want)

    def test_rises_with_each_release(self):
        releases = ["2026.24.0+27278842238", "2026.24.1+27278900000", "2026.25.0+27279000000",
                    "2026.255.0+1", "2027.0.0+2", "2027.1.65535+3", "2028.0.0+4"]
        mapped = [fields(make_wxs.product_version(r)) for r in releases]
        self.assertEqual(mapped, sorted(set(mapped)), mapped)

    def test_refused(self):
        for text in ["1999.1.0", "2256.0.0", "2026.256.0", "2026.1.65536", "26.24", "2026.24.0.1", "v2026.24.0",
                     "2026.024.0"]:
            with self.subTest(text=text), self.assertRaises(ValueError):
                make_wxs.product_version(text)


if __name__ == "__main__":
    unittest.main()
