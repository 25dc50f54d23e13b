#!/usr/bin/env python3
"""Usage: player_lines.py <player's script> <title lines> <output> [options]

Makes the input script a demo run plays: the title's wait and start press,
the player's own lines, and what a person does on the screens the player's
script leaves alone, all as keys, mouse moves and clicks on drawn buttons.

  --at-title        leave the title's start press out (the player stays there)
  --proceed         click the loading screen's Proceed once it shows, unless
                    the player's script does
  --puzzle          and then the puzzle start screen's OK, unless the
                    player's script does
"""
import sys


def read_lines(path):
    """(time, text) of each event line, in file order."""
    out = []
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            at, rest = line.split(None, 1)
            out.append((float(at), rest))
    return out


def clicked_at(lines, *buttons):
    """When the player's own lines first click or look for one of `buttons`."""
    for at, rest in lines:
        w = rest.split(None, 1)
        if w[0] in ('click', 'see') and len(w) > 1 and w[1] in buttons:
            return at
    return None


def cursor_at(lines, until):
    """Where the player's moves have left the pointer by `until`."""
    x = y = 0
    for at, rest in lines:
        if at > until:
            break
        w = rest.split()
        if w[0] == 'mouse' and w[1] == 'move':
            x, y = max(0, x + int(w[2])), max(0, y + int(w[3]))
        elif w[0] == 'mouse' and w[1] == 'to':
            x, y = int(w[2]), int(w[3])
    return x, y


# The level's own screens: the loading screen's Proceed shows once the level
# is in (the click waits for it, and the player's later lines keep their
# distance from it); a named puzzle's start screen follows, whose OK the
# player clicks a moment after it shows. Then the pointer goes back where
# the player's own moves had left it.
PROCEED_AT = 1.75


def level_block(puzzle, player):
    proceed = clicked_at(player, 'event_mcbuttonproceed', 'proceed')
    steps = []
    if proceed is None:
        proceed = PROCEED_AT
        steps.append((proceed, 'click event_mcbuttonproceed'))
    last = proceed
    if puzzle and clicked_at(player, 'event_mok', 'ok') is None:
        steps += [(proceed + 0.05, 'see event_mok'), (proceed + 0.3, 'click event_mok')]
        last = proceed + 0.3
    if not steps:
        return []
    # After the click is let go.
    x, y = cursor_at(player, last + 0.12)
    steps.append((last + 0.12, f'mouse to {x} {y}'))
    return steps


def main():
    args = sys.argv[1:]
    if len(args) < 3:
        print(__doc__.strip().splitlines()[0])
        return 2
    script, title, output, options = args[0], args[1], args[2], set(args[3:])
    player = sorted(read_lines(script), key=lambda e: e[0])
    title_lines = read_lines(title)
    if '--at-title' in options:
        title_lines = [e for e in title_lines if not e[1].startswith('mouse click')]
    # Stable: at one time, the title's lines come first, then the player's,
    # then those of the screens the player leaves alone.
    body = title_lines + player
    if '--proceed' in options:
        body += level_block('--puzzle' in options, player)
    body.sort(key=lambda e: e[0])
    with open(output, 'w', encoding='utf-8') as f:
        for at, rest in body:
            f.write(f"{f'{at:.3f}'.rstrip('0').rstrip('.')} {rest}\n")
    return 0


if __name__ == '__main__':
    sys.exit(main())
