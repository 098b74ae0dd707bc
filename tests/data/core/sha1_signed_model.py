#!/usr/bin/env python3
"""Independent model of the track-file hash: SHA-1 whose message bytes of
0x80 and above pack into the block words as signed values (b - 256).

Prints one C++ table row per vector: {"escaped text", "digest", same as the
standard digest}. Run it to
regenerate the rows in tests/core/sha1_test.cpp."""
import hashlib
import struct


def rotl(x, n):
    return ((x << n) | (x >> (32 - n))) & 0xFFFFFFFF


def compress(state, words):
    w = list(words) + [0] * 64
    for t in range(16, 80):
        w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1)
    a, b, c, d, e = state
    for t in range(80):
        if t < 20:
            f, k = (b & c) | (~b & d), 0x5A827999
        elif t < 40:
            f, k = b ^ c ^ d, 0x6ED9EBA1
        elif t < 60:
            f, k = (b & c) | (b & d) | (c & d), 0x8F1BBCDC
        else:
            f, k = b ^ c ^ d, 0xCA62C1D6
        a, b, c, d, e = (rotl(a, 5) + f + e + k + w[t]) & 0xFFFFFFFF, a, rotl(b, 30), c, d
    return [(x + y) & 0xFFFFFFFF for x, y in zip(state, (a, b, c, d, e))]


def signed_sha1(msg: bytes) -> str:
    # (value, signed) for every byte of the padded message
    items = [(b, True) for b in msg] + [(0x80, False)]
    while len(items) % 64 != 56:
        items.append((0, False))
    words_tail = [0, (len(msg) * 8) & 0xFFFFFFFF]
    state = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0]
    blocks = []
    words = []
    for i in range(0, len(items), 4):
        v = 0
        for b, signed in items[i:i + 4]:
            v = (v * 256 + (b - 256 if signed and b >= 0x80 else b)) % 2**32
        words.append(v)
    words += words_tail
    for i in range(0, len(words), 16):
        state = compress(state, words[i:i + 16])
    return "".join("%08X" % s for s in state)


def cpp_escape(msg: bytes) -> str:
    out = ""
    for b in msg:
        if 32 <= b < 127 and b not in (34, 92):
            out += chr(b)
        else:
            out += '\\x%02X""' % b
    return out


VECTORS = [
    b"\xe9",                      # a high byte first in its word: no borrow
    b"a\xe9",                     # lowers the 'a' before it
    b"caf\xe9",
    b"\xc3\xa9t\xc3\xa9",         # UTF-8 of "ete" with accents
    b"a\x01\xff\xff",             # borrows chained over high bytes
    b"xyz" * 21 + b"\xe9",        # the 64th byte, last of a block
    b"xyz" * 21 + b"q\xe9",       # first byte of the second block
    b"P" * 55 + b"\xe9",          # the padding edge
    b"Gleitschirm \xfcber dem S\xe4ntis, 1234 m \xb0",
]

if __name__ == "__main__":
    # The model is the standard digest for ASCII.
    for m in (b"", b"abc", b"a" * 55, b"a" * 56, b"a" * 64, b"a" * 119):
        assert signed_sha1(m) == hashlib.sha1(m).hexdigest().upper(), m
    for m in VECTORS:
        d = signed_sha1(m)
        same = d == hashlib.sha1(m).hexdigest().upper()
        print('      {"%s", "%s", %s},' % (cpp_escape(m), d, "true" if same else "false"))
