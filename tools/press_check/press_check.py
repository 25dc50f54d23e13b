#!/usr/bin/env python3
"""Usage: press_check.py <source root>

The scripted player presses only what a person can: it clicks buttons where
the frame drew them, presses keys and pads and waits on what is drawn. A
movie script (ZANVIL_MOVIE_SCRIPT, entries "<seconds> <movie>.gfx <call>")
fires a movie's event without any button being drawn, which hid a loading
screen that never showed its Proceed. This check lists every program test,
demo script and input script that still fires one and fails on a file that
still_firing.txt (beside this script) does not list, and on a listed file
that fires nothing any more. Prints one line a fault; exit code 1 on any.
"""
import os
import re
import sys

# A movie script entry: a time, a movie file, a call.
ENTRY = re.compile(r'(?<![\w.])\d+(\.\d+)?\s+[A-Za-z0-9_]+\.gfx\s+[A-Za-z_][\w:,$]*')
# Setting the movie script at all (unsetting it is fine).
SETTING = re.compile(r'ZANVIL_MOVIE_SCRIPT=')
UNSETTING = re.compile(r'-u\s+ZANVIL_MOVIE_SCRIPT')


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


def fires(text):
    for line in text.splitlines():
        code = line.split('#', 1)[0] if not line.lstrip().startswith('echo') else ''
        if UNSETTING.search(code) and not SETTING.search(UNSETTING.sub('', code)):
            continue
        if SETTING.search(code) or ENTRY.search(code):
            return True
    return False


def check(root, listed):
    faults = []
    firing = set()
    for rel in scanned(root):
        with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
            if fires(f.read()):
                firing.add(rel)
    for rel in sorted(firing - listed):
        faults.append(f'{rel}: fires a movie event directly; click the drawn button instead (input script "click")')
    for rel in sorted(listed - firing):
        faults.append(f'{rel}: listed in still_firing.txt but fires nothing any more; take it off the list')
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
    faults = check(sys.argv[1], read_list(os.path.join(here, 'still_firing.txt')))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
