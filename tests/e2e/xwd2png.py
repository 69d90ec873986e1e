#!/usr/bin/env python3
"""Turns the Xvfb screen of an end-to-end run (XWD, 24/32-bit TrueColor, as Xvfb
-fbdir writes it) into a PNG, with nothing but the standard library, so that a
stuck box can be looked at on a machine without ImageMagick.

    tests/e2e/xwd2png.py build/windows/e2e/screen/Xvfb_screen0 screen.png [X,Y,W,H]
"""
import struct
import sys
import zlib


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    data = open(sys.argv[1], "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = fields[7], fields[11], fields[12], fields[19]
    if bits_per_pixel != 32:
        sys.exit(f"only 32 bits per pixel are handled, this file has {bits_per_pixel}")
    x0, y0, w, h = (int(v) for v in sys.argv[3].split(",")) if len(sys.argv) == 4 else (0, 0, width, height)
    w, h = min(w, width - x0), min(h, height - y0)
    pixels = header_size + ncolors * 12
    rows = []
    for y in range(y0, y0 + h):
        line = data[pixels + y * bytes_per_line: pixels + (y + 1) * bytes_per_line]
        row = bytearray(b"\0")  # PNG filter type: none
        for x in range(x0, x0 + w):
            p = line[x * 4: x * 4 + 4]
            row += bytes((p[2], p[1], p[0]) if byte_order == 0 else (p[1], p[2], p[3]))
        rows.append(bytes(row))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))
    open(sys.argv[2], "wb").write(png)


if __name__ == "__main__":
    main()
