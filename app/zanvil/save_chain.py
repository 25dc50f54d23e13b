#!/usr/bin/env python3
# Usage: save_chain.py <save entry file> <level name> <chain>:<link>
# Puts a level's creative chain at a place in the game's save file, as a
# save made there holds it, independently of the game's own code: the
# profile's pair {level name hash, chain << 16 | link} (read_save.py says
# where) is set, and the memory-card entry's body checksum and its own
# checksum over its first 24 bytes are made anew. A test starts a run from
# there instead of playing the game time that leads to it. Fails when the
# level has no pair in the save or the entry's checksum does not check out.
import struct
import sys


def table():
    t = []
    for i in range(256):
        v = i << 24
        for _ in range(8):
            v = ((v << 1) ^ 0x04C11DB7) if v & 0x80000000 else (v << 1)
            v &= 0xffffffff
        t.append(v)
    return t


T = table()


def checksum(data):
    if len(data) < 4:
        return 0
    reg = ~struct.unpack_from('>I', data, 0)[0] & 0xffffffff
    for b in data[4:]:
        reg = (((reg << 8) & 0xffffffff) | b) ^ T[reg >> 24]
    return ~reg & 0xffffffff


def fnv(name):
    h = 0x811c9dc5
    for c in name.lower().encode():
        h = (h * 0x01000193) & 0xffffffff
        h ^= c
    return h


def main():
    path, level = sys.argv[1], fnv(sys.argv[2])
    chain, link = (int(x) for x in sys.argv[3].split(':'))
    data = bytearray(open(path, 'rb').read())
    header_length, body_length, _, body_sum = struct.unpack_from('<IIII', data, 8)
    body = 28 + header_length
    if body + body_length != len(data) or checksum(data[body:]) != body_sum:
        print('save_chain: %s is not a whole save entry' % path)
        return 1
    pairs = body + 10240 + 16560
    for i in range(32):
        if struct.unpack_from('<I', data, pairs + 8 * i)[0] == level:
            struct.pack_into('<I', data, pairs + 8 * i + 4, chain << 16 | link)
            break
    else:
        print('save_chain: the save holds no chain of %s' % sys.argv[2])
        return 1
    struct.pack_into('<I', data, 20, checksum(data[body:]))
    struct.pack_into('<I', data, 24, checksum(data[:24]))
    open(path, 'wb').write(data)
    return 0


sys.exit(main())
