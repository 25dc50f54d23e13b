#!/usr/bin/env python3
"""Usage: press_check.py <source root>

The scripted player presses only what a person can: it clicks buttons where
the frame drew them, presses keys and pads and waits on what is drawn. A
movie script (ZANVIL_MOVIE_SCRIPT, entries "<seconds> <movie>.gfx <call>")
fires a movie's event without any button being drawn, which hid a loading
screen that never showed its Proceed. This check lists every program test,
demo script and input script that still fires one and fails on a file that
still_firing.txt (beside this script) does not list, and on a listed file
that fires nothing any more.

Likewise an input script step "<seconds> wait <name>" holds the player until
the game announces <name> to it, a moment no person sees: the player waits
on a drawn text or button instead ("see", "gone"). A file that still waits
on an announcement fails the check unless still_waiting.txt lists it, and a
listed file that waits on none fails it too, so both lists only shrink.
Prints one line a fault; exit code 1 on any.
"""
import os
import re
import sys

# A movie script entry: a time, a movie file, a call.
ENTRY = re.compile(r'(?<![\w.])\d+(\.\d+)?\s+[A-Za-z0-9_]+\.gfx\s+[A-Za-z_][\w:,$]*')
# Setting the movie script at all (unsetting it is fine).
SETTING = re.compile(r'ZANVIL_MOVIE_SCRIPT=')
UNSETTING = re.compile(r'-u\s+ZANVIL_MOVIE_SCRIPT')
# An input script step that waits on an announcement: a time, "wait", a
# name. A time follows a line's start, a space, a quote or a printf's "\n";
# the shell's own wait takes no time before it.
WAIT = re.compile(r"""(?:^|[\s'"]|\\n)\d+(\.\d+)?\s+wait\s+[A-Za-z_]\w*""")


def scanned(root):
    """The files a scripted player's presses come from, relative to root."""
    found = []
    for folder, pattern in (('app/zanvil', '.sh'), ('data/demo/input', '.txt'), ('scripts', '')):
        base = os.path.join(root, folder)
        if not os.path.isdir(base):
            continue
        for name in sorted(os.listdir(base)):
            path = os.path.join(base, name)
            if os.path.isfile(path) and name.endswith(pattern):
                found.append(os.path.join(folder, name))
    return found


def code_lines(text):
    """The lines' code: comments and echoed words are no steps."""
    for line in text.splitlines():
        yield line.split('#', 1)[0] if not line.lstrip().startswith('echo') else ''


def fires(text):
    for code in code_lines(text):
        if UNSETTING.search(code) and not SETTING.search(UNSETTING.sub('', code)):
            continue
        if SETTING.search(code) or ENTRY.search(code):
            return True
    return False


def waits(text):
    return any(WAIT.search(code) for code in code_lines(text))


def check(root, listed, waiting_listed=frozenset()):
    faults = []
    firing = set()
    waiting = set()
    for rel in scanned(root):
        with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
            text = f.read()
        if fires(text):
            firing.add(rel)
        if waits(text):
            waiting.add(rel)
    for rel in sorted(firing - listed):
        faults.append(f'{rel}: fires a movie event directly; click the drawn button instead (input script "click")')
    for rel in sorted(listed - firing):
        faults.append(f'{rel}: listed in still_firing.txt but fires nothing any more; take it off the list')
    for rel in sorted(waiting - waiting_listed):
        faults.append(f'{rel}: waits on a moment the game announces; wait on what is drawn instead '
                      '(input script "see" or "gone")')
    for rel in sorted(waiting_listed - waiting):
        faults.append(f'{rel}: listed in still_waiting.txt but waits on no announcement any more; '
                      'take it off the list')
    return faults


def read_list(path):
    listed = set()
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.split('#', 1)[0].strip()
            if line:
                listed.add(line)
    return listed


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[0])
        return 2
    here = os.path.dirname(os.path.abspath(__file__))
    faults = check(sys.argv[1], read_list(os.path.join(here, 'still_firing.txt')),
                   read_list(os.path.join(here, 'still_waiting.txt')))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
