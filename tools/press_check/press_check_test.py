#!/usr/bin/env python3
"""The press check on small trees: what it must find and what it must let be."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import press_check  # noqa: E402

CASES = [
    # (file, text, fires)
    ('app/zanvil/a_test.sh', 'ZANVIL_MOVIE_SCRIPT="0.1 FeLoading.gfx Event_mcButtonProceed" run\n', True),
    ('app/zanvil/b_test.sh', 'presses="1 HudDialog.gfx Event_mcButtonResponse1"\n', True),
    ('data/demo/input/c.txt', '0.5 click proceed\n# 0.1 FeLoading.gfx Event_mcButtonProceed\n', False),
    ('app/zanvil/d_test.sh', 'env -u ZANVIL_MOVIE_SCRIPT game\necho "the movie FeTextInput.gfx Complete"\n', False),
    ('scripts/demo', 'export ZANVIL_MOVIE_SCRIPT="$p"\n', True),
]


WAIT_CASES = [
    # (file, text, waits on an announcement)
    ('data/demo/input/w.txt', '0.5 click proceed\n6 wait online\n', True),
    ('app/zanvil/w_test.sh', 'run "$(lines_until a.txt 10)" "10.5 wait puzzle_brief" "10.6 window close"\n', True),
    ('app/zanvil/x_test.sh', "printf '0 mouse move 1 1\\n0.1 wait never_announced\\n' >s.txt\n", True),
    ('data/demo/input/v.txt', '0.3 see $gui_press_start\n9.7 gone event_mcbuttonproceed\n# 7 wait hub1_Home\n', False),
    ('app/zanvil/y_test.sh', 'wait "$pid"\nwait -n\necho "the player waits 2 wait here"\n', False),
]


def check_waits():
    """Waits on announcements are found where a player's steps are, and a
    list that names a file which no longer waits is stale."""
    failures = 0
    with tempfile.TemporaryDirectory() as root:
        for rel, text, _ in WAIT_CASES:
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), 'w') as f:
                f.write(text)
        waiting = {rel for rel, _, waits in WAIT_CASES if waits}
        found = {fault.split(':', 1)[0] for fault in press_check.check(root, set())}
        if found != waiting:
            print(f'waits: found {sorted(found)}, expected {sorted(waiting)}')
            failures += 1
        if press_check.check(root, set(), waiting):
            print('a full waiting list still drew faults')
            failures += 1
        stale = press_check.check(root, set(), waiting | {'data/demo/input/v.txt'})
        if stale != ['data/demo/input/v.txt: listed in still_waiting.txt but waits on no announcement any more; '
                     'take it off the list']:
            print(f'a stale waiting entry was not reported: {stale}')
            failures += 1
    return failures


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as root:
        for rel, text, _ in CASES:
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), 'w') as f:
                f.write(text)
        firing = {rel for rel, _, fires in CASES if fires}
        faults = press_check.check(root, set())
        found = {fault.split(':', 1)[0] for fault in faults}
        if found != firing:
            print(f'unlisted: found {sorted(found)}, expected {sorted(firing)}')
            failures += 1
        if press_check.check(root, firing):
            print('a full list still drew faults')
            failures += 1
        stale = press_check.check(root, firing | {'data/demo/input/c.txt'})
        if stale != ['data/demo/input/c.txt: listed in still_firing.txt but fires nothing any more; '
                     'take it off the list']:
            print(f'a stale entry was not reported: {stale}')
            failures += 1
    failures += check_waits()
    print('press check: ' + ('FAILED' if failures else 'ok'))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
