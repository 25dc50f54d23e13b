#!/usr/bin/env python3
"""Usage: device_sound.py <clock> <device.raw> <sink.wav> [<device out> <sink out>]

Checks that the sound device (the display layer's file driver,
SDL_AUDIODRIVER=disk) played the game's WAV sink: with the silent frames
taken out of both (the device adds silence while it waits for the game, the
sink, kept in game time, never holds it), every frame the device played is
the sink's, in the sink's order, and the device played on to the quit, short
only of what it still held then. The sounding frames of both can be written
out (16-bit stereo, raw) for sox.

<clock> is how the run was paced, which decides how much the device may
leave out of the sink:
  wall  a person's run: the game feeds the device as fast as it plays, so
        the device leaves out a run only where one feed overflowed its
        queue: after the game fell behind the wall clock (a late frame on a
        loaded machine; a render then mixes all the time it missed, up to a
        second), when the device had first run dry and played silence, or a
        few times when the device's own thread fell behind. No run is longer
        than one render's most, and at the quit it leaves out only what it
        still held, never more than its queue and the sound library's own
        buffer hold. How often a machine is late is its own: a fixed count
        of runs (8, and 1% of the sink) failed loaded machines whose game
        was right.
  game  a scripted run: the game clock runs as fast as the machine allows,
        so on a fast build it runs far ahead of the device, which plays in
        real time; the device's queue keeps only its last half second and
        lets go of the oldest frames on every feed past that. What the
        device plays is then pieces of the sink in order, with any number of
        gaps, and at the quit up to the half second still queued is left out.
"""
import struct
import sys

# Frames the device's queue holds at most (platform/soundkit/sound_device.h).
QUEUE_MOST = 24000
# Frames queued before the device starts playing.
LEAD = 4096
# Frames the sound library's own buffer holds (the device's want.samples).
LIBRARY_BUFFER = 1024
# Frames one render mixes at most (platform/soundkit/sound_kit.h), what the
# game feeds at once after falling behind.
RENDER_MOST = 48000
# Left-out runs the device's own thread may cause on a wall-clock run
# without having run dry first.
OWN_THREAD_RUNS = 8
# A stretch of silence at least this long in what the device played is a
# time it ran dry (it pulls in blocks of LIBRARY_BUFFER frames).
DRY_FRAMES = 256


def dry_spells(data):
    """Times the device played silence for DRY_FRAMES frames or more."""
    s = struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 4 * 4])
    spells = run = 0
    for i in range(0, len(s), 2):
        if s[i] or s[i + 1]:
            spells += run >= DRY_FRAMES
            run = 0
        else:
            run += 1
    return spells


def sounding(data):
    s = struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 4 * 4])
    return [(s[i], s[i + 1]) for i in range(0, len(s), 2) if s[i] or s[i + 1]]


def main():
    clock = sys.argv[1]
    raw = open(sys.argv[2], "rb").read()
    device = sounding(raw)
    sink = sounding(open(sys.argv[3], "rb").read()[44:])
    if len(sys.argv) > 5:
        for path, frames in ((sys.argv[4], device), (sys.argv[5], sink)):
            open(path, "wb").write(b"".join(struct.pack("<hh", *f) for f in frames))
    # Walks the device's frames along the sink's; where they part, the next
    # 32 device frames must be found further on in the sink (a left-out run),
    # never earlier and never missing (other sound).
    i = j = dropped = gaps = longest = 0
    while i < len(device):
        if j < len(sink) and device[i] == sink[j]:
            i += 1
            j += 1
            continue
        seg = device[i : i + 32]
        reach = len(sink) - j if clock == "game" else 96000
        skip = next((o for o in range(1, reach) if sink[j + o : j + o + len(seg)] == seg), 0)
        if not skip:
            print("the device played frame %d, which the sink does not have from its frame %d on" % (i, j))
            return 1
        dropped += skip
        gaps += 1
        longest = max(longest, skip)
        j += skip
    left = len(sink) - j
    print("the device played %d sounding frames of the sink's %d (%d left out in %d runs, the longest %d; %d after its last)"
          % (len(device), len(sink), dropped, gaps, longest, left))
    if not sink or len(device) < LEAD:
        return 1
    if left > QUEUE_MOST + LIBRARY_BUFFER:
        return 1
    if clock == "wall":
        spells = dry_spells(raw)
        print("the device ran dry %d times; %d runs left out allowed" % (spells, spells + OWN_THREAD_RUNS))
        return 0 if gaps <= spells + OWN_THREAD_RUNS and longest <= RENDER_MOST else 1
    return 0


sys.exit(main())
