#!/usr/bin/env python3
"""The zip writer's passages for one kind of reader: what a package keeps of a
guide, and the marking mistakes that stop the zip instead of shipping a page
with the repository's text or without the rest of the guide."""
import os
import sys
import unittest

sys.dont_write_bytecode = True  # leaves no cache in the source tree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging"))
import make_package  # noqa: E402

VALUES = {"@BITS@": "32", "@NAME@": "Pkg-win32", "@VERSION@": "1.2.3"}

GUIDE = """# Guide

Both readers.

<!-- repository-only -->
Build it: `cmake --preset windows-x86`; -->  arrows are fine here.
<!-- end repository-only -->
<!-- package-only
The @BITS@-bit DLL in @NAME@, version @VERSION@.
-->

- a list item
  <!-- repository-only -->
  from `build/windows-x86/bin/`
  <!-- end repository-only -->

Both readers, @BITS@ left alone.
"""


class PackageText(unittest.TestCase):
    def test_keeps_package_passages_and_drops_repository_ones(self):
        self.assertEqual(make_package.package_text(GUIDE, "g.md", VALUES),
                         "# Guide\n\nBoth readers.\n\n"
                         "The 32-bit DLL in Pkg-win32, version 1.2.3.\n\n"
                         "- a list item\n\nBoth readers, @BITS@ left alone.\n")

    def test_unmarked_guide_is_unchanged(self):
        text = "# Guide\n\n<!-- an ordinary comment\nspanning lines -->\ntext\n"
        self.assertEqual(make_package.package_text(text, "g.md", VALUES), text)

    def test_marking_mistakes_name_their_line(self):
        cases = [
            ("unclosed repository-only", "a\n<!-- repository-only -->\nb\n", 2, "never closed"),
            ("unclosed package-only", "a\n<!-- package-only\nb\n", 2, "never closed"),
            ("nested", "<!-- repository-only -->\n<!-- package-only\n-->\n<!-- end repository-only -->\n",
             2, "inside the repository-only passage of line 1"),
            ("end of the other kind", "<!-- package-only\n<!-- end repository-only -->\n-->\n", 2,
             "not a passage marker"),
            ("stray end", "a\n<!-- end repository-only -->\n", 2, "not a passage marker"),
            ("one-line package-only", "<!-- package-only -->\n", 1, "not a passage marker"),
            ("misspelt", "<!-- repository-only-->\nb\n<!-- end repository-only -->\n", 1,
             "not a passage marker"),
            ("arrow inside package-only", "<!-- package-only\nuse --> here\n-->\n", 2, "comment mark"),
            ("comment inside package-only", "<!-- package-only\n<!-- note\n-->\n", 2, "comment mark"),
        ]
        for name, text, line, why in cases:
            with self.subTest(name):
                with self.assertRaises(make_package.GuideError) as caught:
                    make_package.package_text(text, "g.md", VALUES)
                self.assertIn("g.md:{}:".format(line), str(caught.exception))
                self.assertIn(why, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
