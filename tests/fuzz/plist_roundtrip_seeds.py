#!/usr/bin/env python3
"""Writes the seeds of plist_roundtrip_fuzz into tests/fuzz/corpus/plist_roundtrip/.

Each seed is a program of the target's stack machine (see the head of
plist_roundtrip_fuzz.cpp); a few bytes expand to the long lists the stores
write. Run it again after changing a seed here; the files are kept in git.
"""
import math
import pathlib
import struct


def n(value):
    """An unsigned LEB128 number."""
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def s(raw):
    raw = raw.encode() if isinstance(raw, str) else raw
    return b"s" + n(len(raw)) + raw


def x(raw):
    return b"x" + n(len(raw)) + raw


def i(value):
    return b"i" + struct.pack("<q", value)


def u(value):
    return b"u" + struct.pack("<Q", value)


def r(value):
    return b"r" + struct.pack("<d", value)


def d(seconds):
    return b"d" + struct.pack("<d", seconds)


def a(count):
    return b"a" + n(count)


def k(count):
    return b"k" + n(count)


def g(depth):
    return b"g" + n(depth)


def times(count):
    return b"*" + n(count)


def grow(size):
    return b"+" + n(size)


def dictionary(pairs):
    """pairs: (key text or bytes, program of one value)."""
    return b"".join(s(key) + value for key, value in pairs) + k(len(pairs))


SEEDS = {
    # The user defaults of a session: its token beside one key holding 1,600
    # equal texts of 8 KiB, which the binary writer writes once.
    "defaults_equal_texts": dictionary([
        ("SessionToken", s("3f1c9a0be4d24c7f")),
        ("RecentSearches", s("clip ") + grow(8192) + times(1600) + a(1600)),
    ]),
    # A site store of 700 records whose title and owner name are one 64 KiB
    # text.
    "records_shared_text": s("owner") + s("Ab") + grow(65536) + s("title") + g(1) + k(2)
    + times(700) + a(700),
    # Texts that are not clean UTF-8, as a value and as a key: Latin-1
    # bytes, a lone surrogate, U+0000 inside.
    "text_latin1": dictionary([("latin1", s(b"caf\xe9 cr\xe8me")), (b"caf\xe9", s("key in Latin-1"))]),
    "text_surrogate": dictionary([("surrogate", s(b"a\xed\xa0\x80b")), (b"\xed\xb0\x80", s("key"))]),
    "text_nul": dictionary([("nul", s(b"be\x00fore")), (b"be\x00fore", s("key with U+0000"))]),
    # Clean texts, keys an archive escapes ('$'), an empty key.
    "texts_clean": dictionary([
        ("ffff", s("\uffff")),
        ("empty", s("")),
        ("$class", s("not a class")),
        ("$$", s("dollars")),
        ("", s("empty key")),
        ("emoji", s("\U0001F600 \u00e9\u4e2d")),
    ]),
    "integers_signed": i(0) + i(-1) + i(1) + i(-(2 ** 63)) + i(2 ** 63 - 1) + i(2 ** 32) + a(6),
    "integers_unsigned_high": u(2 ** 63) + u(2 ** 64 - 1) + u(2 ** 63 + 12345) + a(3),
    "integers_unsigned_low": u(0) + u(1) + u(2 ** 63 - 1) + a(3),
    "reals": r(0.0) + r(0.5) + r(-1.25) + r(1e308) + r(5e-324) + r(math.inf) + r(-math.inf) + a(7),
    "real_negative_zero": r(-0.0) + a(1),
    "real_nan": r(math.nan) + a(1),
    "dates_near": d(0) + d(1) + d(-1) + d(86400 * 365 * 20) + d(-978307200) + a(5),
    "dates_fractions": d(1.5) + d(-1.5) + d(0.25) + a(3),
    # A long list of one date (a video list's dates): an archive refers to
    # each entry by a number of its own, 65,000 distinct references (the
    # target builds at most 65,536 values).
    "dates_equal_long": d(123456.5) + times(65000) + a(65000),
    "dates_far": d(1e12) + d(-1e12) + d(-63113904000) + d(63113904000) + a(4),
    "data": x(b"") + x(b"\x00\x01\x02\xff") + x(bytes(range(256))) + grow(4096) + a(3),
    "booleans": b"t" + b"f" + b"t" + times(3) + a(5),
    # [[40 arrays deep, {inner: v}], [], {k: []}, {}]
    "nested": s("leaf") + a(1) * 40 + s("inner") + s("v") + k(1) + a(2) + a(0) + s("k") + a(0) + k(1) + k(0)
    + a(4),
    "nested_512": i(7) + a(1) * 512,
    "nested_513": i(7) + a(1) * 513,
    "nested_300": i(7) + a(1) * 300,
    "null_inside": s("value") + b"n" + a(2),
    "mixed": dictionary([
        ("title", s("Clip of the day")),
        ("views", i(1234567)),
        ("rating", r(4.5)),
        ("added", d(700000000)),
        ("thumb", x(b"\x89PNG\r\n\x1a\n")),
        ("tags", s("a") + s("b") + a(2)),
        ("private", b"f"),
    ]),
}


def main():
    folder = pathlib.Path(__file__).resolve().parent / "corpus" / "plist_roundtrip"
    folder.mkdir(parents=True, exist_ok=True)
    for name, program in SEEDS.items():
        (folder / name).write_bytes(program)


if __name__ == "__main__":
    main()
