#!/usr/bin/env python3
# Usage: read_save.py <save entry file> <level name>
# Reads a level's look back from the game's save file, independently of the
# game's own code: the memory-card entry's 28-byte header names the length of
# its header data, behind which the 8,058,880-byte save image starts. In the
# image the profile stands at 10,240 (its creative-chain pairs {level name
# hash, chain index << 16 | link} at +16,560, the five helix bars at
# +16,948) and the 16 level slots of 363,520 bytes at 61,440, each a
# SaveCreation owned by the level whose name hash stands at +64: theme hash
# at +0 (the name hash of the theme's sky picture, shown here as the theme's
# name), weather at +4, the count of magnet props at +28, music at +72.
# Prints one line: "theme=<name> weather=<name> music=<name> props=<n>
# chain=<chain>:<link>", names the ones listed below or a hash in hex;
# "no-slot" when no slot belongs to the level. With a third argument
# "skins" it prints the level's material records instead (SaveCreation +56
# offset and +60 count of 140-byte SaveSkinning records: 32 material hashes,
# the object's identifier at +136): "skins=<object>:<slot>=<material>,...".
# With "props" it prints the level's magnet props instead (SaveCreation +24
# offset and +28 count of 40-byte SaveMagnet records; each starts with its
# SaveMagnetData: attached-to identifier, then position x, y, z and scale,
# then the rotation quaternion x, y, z, w, all U16 levels of -128 + 0.004 n):
# "props=<x>,<y>,<z>,<scale>,<degrees about up>;..." in save order, the
# turn read from the quaternion of a prop that stands upright.
# With "hand" it prints the profile's keyboard layout (its U32 at +172):
# "left_handed=<0|1>". With "online-name" it prints the remembered online
# user name of the profile (its 256-byte field at +16,972, each byte with
# bit 7 flipped; empty when the first byte lacks bit 7): "online_name=<name>",
# and whether the 64-byte password field beside it (+17,228) holds anything:
# "password_field=empty|set".
# With "name" it prints the profile's name as the save's header keeps it
# (14 UTF-16 units at +44 of the header data, then zeros): "name=<name>".
# With "sparks" it prints the profile's unlocking data (its U32 words at
# +176: the marker 0x554d3031, then records {key, items..., 0} ended by a 0,
# then the marker 0x554d3032 and the doors a spark can open, {level hash,
# door hash, sparks that open it, puzzles solved} each): "sparks=<all items>
# level=<the level's items> doors=<door>:<sparks>,...", the items that are a
# creative chain's spark named ChainSpark<n>.
import math
import struct
import sys

SKIES = {'DemoSky': 'DemoTheme', 'DemoDuskSky': 'DuskTheme'}
KNOWN = ('Clear', 'Fountains', 'DemoTune', 'SlowTune', 'reskin_checker', 'reskin_stripes', 'shelf')


def fnv(name):
    h = 0x811c9dc5
    for c in name.lower().encode():
        h = (h * 0x01000193) & 0xffffffff
        h ^= c
    return h


def main():
    data = open(sys.argv[1], 'rb').read()
    level = fnv(sys.argv[2])
    names = {fnv(n): n for n in KNOWN}
    names.update({fnv(sky): theme for sky, theme in SKIES.items()})
    names[0] = 'none'
    image = 28 + struct.unpack_from('<I', data, 8)[0]
    profile = image + 10240
    if len(sys.argv) > 3 and sys.argv[3] == 'name':
        field = data[28 + 44:28 + 44 + 28].decode('utf-16-le')
        print('name=%s' % field.split('\0')[0])
        return
    if len(sys.argv) > 3 and sys.argv[3] == 'online-name':
        field = data[profile + 16972:profile + 16972 + 256]
        name = ''
        if field[0] & 0x80:
            name = bytes(b ^ 0x80 for b in field.split(b'\0')[0]).decode('latin-1')
        password = data[profile + 17228:profile + 17228 + 64]
        print('online_name=%s password_field=%s' % (name, 'set' if any(password) else 'empty'))
        return
    if len(sys.argv) > 3 and sys.argv[3] == 'sparks':
        words = struct.unpack_from('<4096I', data, profile + 176)
        spark_names = {fnv('ChainSpark%d' % n): 'ChainSpark%d' % n for n in range(8)}
        doors = {fnv('Level_' + n): 'Level_' + n for n in
                 ('Home', 'Theme_Park', 'Free_Zanvil', 'Space', 'Transport')}
        total, mine, opened, at = 0, [], [], 1
        if words[0] == 0x554d3031:
            while at < len(words) and words[at] != 0:
                key = words[at]
                at += 1
                while at < len(words) and words[at] != 0:
                    total += 1
                    if key == level:
                        mine.append(spark_names.get(words[at], '%08x' % words[at]))
                    at += 1
                at += 1
            at += 1
            if at < len(words) and words[at] == 0x554d3032:
                at += 1
                while at + 4 <= len(words) and words[at] != 0:
                    door, threshold = words[at + 1], struct.unpack('<i', struct.pack('<I', words[at + 2]))[0]
                    if door != 0:
                        opened.append('%s:%d' % (doors.get(door, '%08x' % door), threshold))
                    at += 4
        print('sparks=%d level=%s doors=%s' % (total, ','.join(mine) or 'none', ','.join(opened) or 'none'))
        return
    if len(sys.argv) > 3 and sys.argv[3] == 'hand':
        print('left_handed=%d' % struct.unpack_from('<I', data, profile + 172)[0])
        return
    chain = 'none'
    for i in range(32):
        owner, packed = struct.unpack_from('<II', data, profile + 16560 + 8 * i)
        if owner == level:
            chain = '%d:%d' % (packed >> 16, packed & 0xffff)
    for i in range(16):
        slot = image + 61440 + i * 363520
        if struct.unpack_from('<I', data, slot + 64)[0] != level:
            continue
        theme, weather = struct.unpack_from('<II', data, slot)
        props = struct.unpack_from('<I', data, slot + 28)[0]
        music = struct.unpack_from('<I', data, slot + 72)[0]
        look = lambda h: names.get(h, '%08x' % h)
        if len(sys.argv) > 3 and sys.argv[3] == 'skins':
            at, count = struct.unpack_from('<II', data, slot + 56)
            skins = []
            for r in range(min(count, 64)):
                record = slot + at + 140 * r
                hashes = struct.unpack_from('<32I', data, record)
                owner = struct.unpack_from('<I', data, record + 136)[0]
                skins += ['%s:%d=%s' % (look(owner), k, look(h)) for k, h in enumerate(hashes) if h != 0]
            print('skins=' + (','.join(skins) if skins else 'none'))
            return
        if len(sys.argv) > 3 and sys.argv[3] == 'props':
            at = struct.unpack_from('<I', data, slot + 24)[0]
            shown = []
            for r in range(min(props, 100)):
                levels = struct.unpack_from('<8H', data, slot + at + 40 * r + 4)
                v = [n * 0.004 - 128 for n in levels]
                degrees = math.degrees(2 * math.atan2(v[5], v[7])) % 360
                shown.append('%.2f,%.2f,%.2f,%.3f,%.1f' % (v[0], v[1], v[2], v[3], degrees))
            print('props=' + (';'.join(shown) if shown else 'none'))
            return
        print('theme=%s weather=%s music=%s props=%d chain=%s' %
              (look(theme), look(weather), look(music), props, chain))
        return
    print('no-slot')


main()
