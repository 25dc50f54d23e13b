#!/usr/bin/env python3
"""The hook check on two tiny trees. testdata/seams has one seam of each
other kind answered and one left (see SeamKindsTest). testdata/tree: (testdata/tree): DoorHost has three
defaults; the program's GameDoorHost overrides Chime through a mix-in and
leaves Locked and Squeak; a test fake and a testing/ fake answer everything
and do not count; Sink (named in the config) has no program implementation.
Squeak is allowed and Sink::Drain a known gap, so Locked is the new
unlisted default that must fail the check."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.join(HERE, "testdata", "tree")
TOOL = os.path.join(HERE, "hook_check.py")


def run(allow, gaps, report=False, tree=TREE):
    with tempfile.TemporaryDirectory() as work:
        paths = []
        for name, text in (("allow.txt", allow), ("gaps.txt", gaps)):
            path = os.path.join(work, name)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            paths.append(path)
        args = [sys.executable, TOOL, "--config", os.path.join(tree, "config.txt"),
                "--allow", paths[0], "--gaps", paths[1], tree]
        if report:
            args.insert(2, "--report")
        done = subprocess.run(args, capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines()


def tree_list(name):
    with open(os.path.join(TREE, name), encoding="utf-8") as f:
        return f.read()


class HookCheckTest(unittest.TestCase):
    def test_a_new_unlisted_default_fails_and_listed_ones_pass(self):
        code, out = run(tree_list("allow.txt"), tree_list("known_gaps.txt"))
        self.assertEqual(code, 1, out)
        flagged = [line for line in out if "left at its default" in line]
        self.assertEqual(len(flagged), 1, out)
        self.assertTrue(flagged[0].startswith("DoorHost::Locked (src/low/door.h:9)"), out)
        self.assertIn("hook_check: 3 findings: 1 allowed, 1 known gaps, 1 unlisted; "
                      "0 stale list entries", out)

    def test_listing_the_default_with_its_reason_passes(self):
        allow = tree_list("allow.txt") + "DoorHost::Locked  # doors never lock here\n"
        code, out = run(allow, tree_list("known_gaps.txt"))
        self.assertEqual(code, 0, out)
        self.assertEqual(out, ["hook_check by kind: default 3, field 0, installer 0, constant 0, "
                               "module 0, input 0, partial 0",
                               "hook_check: 3 findings: 2 allowed, 1 known gaps, 0 unlisted; "
                               "0 stale list entries"])

    def test_report_names_every_finding_and_never_fails(self):
        code, out = run(tree_list("allow.txt"), tree_list("known_gaps.txt"), report=True)
        self.assertEqual(code, 0, out)
        self.assertIn("  DoorHost::Locked (src/low/door.h:9)", out)
        self.assertIn("  DoorHost::Squeak (src/low/door.h:10)", out)
        self.assertIn("  Sink::Drain (src/low/door.h:15)  [no program implementation]", out)

    def test_list_faults_fail(self):
        base_allow = tree_list("allow.txt") + "DoorHost::Locked  # doors never lock here\n"
        cases = [
            # a hook the program now overrides stays listed
            (base_allow, tree_list("known_gaps.txt") + "DoorHost::Chime  # issue 9\n",
             "DoorHost::Chime (gaps.txt:2) is listed but is no longer a default"),
            # a pure hook is never a default
            (base_allow + "BellLinks::Ring  # silent\n", tree_list("known_gaps.txt"),
             "BellLinks::Ring (allow.txt:3) is listed but is no longer a default"),
            (tree_list("allow.txt") + "DoorHost::Locked\n", tree_list("known_gaps.txt"),
             "allow.txt:2: DoorHost::Locked gives no reason"),
            (tree_list("allow.txt"), "Sink::Drain  # later\nDoorHost::Locked  # issue 3\n",
             "gaps.txt:1: Sink::Drain names no open issue ('# issue NN')"),
            (base_allow, tree_list("known_gaps.txt") + "DoorHost::Locked  # issue 3\n",
             "DoorHost::Locked is in both lists"),
        ]
        for allow, gaps, expected in cases:
            with self.subTest(expected=expected):
                code, out = run(allow, gaps)
                self.assertEqual(code, 1, out)
                self.assertTrue(any(line.startswith(expected) for line in out), out)


SEAMS = os.path.join(HERE, "testdata", "seams")
# In testdata/seams each kind has a seam the program answers and one it
# leaves; only the left ones are findings. The program sets GongHooks::chime,
# which must not answer BellHooks::chime.
LEFT = {
    "field:BellHooks::chime": "src/low/bell.h:15",
    "installer:SetClockSource": "src/low/bell.h:26",
    "constant:GameLampHost::Lit": "src/top/bell_link.cpp:9",
    "constant:GameLampHost::Clear": "src/top/bell_link.cpp:10",
    "module:Radio": "src/low/bell.h:42",
    "input:Clock::volume": "src/low/bell.h:40",
    "partial:Part::Fade": "src/low/bell.h:50",
}


class SeamKindsTest(unittest.TestCase):
    def test_each_kind_left_is_found_and_each_answered_passes(self):
        code, out = run("", "", tree=SEAMS)
        self.assertEqual(code, 1, out)
        flagged = {line.split(" ")[0]: line.split(" ")[1].strip("()")
                   for line in out if "left at its default" in line}
        self.assertEqual(flagged, LEFT)
        self.assertIn("hook_check by kind: default 0, field 1, installer 1, constant 2, "
                      "module 1, input 1, partial 1", out)

    def test_listing_each_with_its_reason_passes_and_an_answered_one_is_stale(self):
        allow = "".join(f"{key}  # left on purpose here\n" for key in LEFT)
        code, out = run(allow, "", tree=SEAMS)
        self.assertEqual(code, 0, out)
        for answered in ("field:BellHooks::ring", "field:GongHooks::chime", "installer:SetBellHooks",
                         "constant:GameLampHost::Level", "module:Clock",
                         "input:Clock::channel", "partial:Part::Hide"):
            with self.subTest(answered=answered):
                code, out = run(allow, f"{answered}  # issue 5\n", tree=SEAMS)
                self.assertEqual(code, 1, out)
                self.assertTrue(any(line.startswith(answered + " (gaps.txt:1) is listed but")
                                    for line in out), out)


if __name__ == "__main__":
    unittest.main()
