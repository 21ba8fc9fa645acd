#!/usr/bin/python3
"""Checks the application's Windows icon file: one image each at 16, 32, 48 and 256 px,
the small ones 32-bit bitmaps, the largest PNG, each of them the drawing (its centre
opaque, its rounded corner clear), not an empty or misplaced picture.

  check-ico.py VE-LUNA.ico
"""
import struct
import sys
import zlib


def bitmap_alpha(data, size):
    header, width, height, planes, bits = struct.unpack_from("<IiiHH", data, 0)
    assert (header, width, height, planes, bits) == (40, size, 2 * size, 1, 32), (header, width, height, bits)
    pixels = data[40:40 + size * size * 4]
    assert len(pixels) == size * size * 4, "the bitmap is cut short"
    return lambda x, y: pixels[((size - 1 - y) * size + x) * 4 + 3]  # rows bottom-up, BGRA


def png_alpha(data, size):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG image"
    at, idat, ihdr = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    assert ihdr == (size, size, 8, 6, 0, 0, 0), ihdr
    raw = zlib.decompress(idat)
    row = 1 + size * 4
    assert len(raw) == row * size and all(raw[y * row] == 0 for y in range(size)), "unexpected rows"
    return lambda x, y: raw[y * row + 1 + x * 4 + 3]


def main():
    data = open(sys.argv[1], "rb").read()
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert (reserved, kind) == (0, 1), "not an icon file"
    seen = []
    for i in range(count):
        w, h, colours, _, planes, bits, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        size = w or 256
        assert (h or 256) == size and bits == 32, (w, h, bits)
        image = data[offset:offset + length]
        assert len(image) == length, "image %d lies outside the file" % size
        alpha = png_alpha(image, size) if size >= 256 else bitmap_alpha(image, size)
        assert alpha(size // 2, size // 2) == 255, "%d px: the centre is not opaque" % size
        assert alpha(0, 0) == 0, "%d px: the corner is not clear" % size
        seen.append(size)
    assert sorted(seen) == [16, 32, 48, 256], "sizes %s" % seen
    print("ok   %s: %s px" % (sys.argv[1], ", ".join(map(str, sorted(seen)))))


if __name__ == "__main__":
    main()
