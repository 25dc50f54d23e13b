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
    print('press check: ' + ('FAILED' if failures else 'ok'))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
