#!/usr/bin/env python3
"""Writes the image corpus: the seeds of fuzz/image_decode.cpp and the bad
and good files the graphics tests load (tests/graphics). PNG and GIF are
built byte by byte; the JPEG files come from kiv-write-jpeg
(tools/write_jpeg.cpp, the build target of that name).

Usage: tools/make_image_corpus.py WRITE_JPEG [FOLDER]
       (default folder fuzz/corpus/image_decode)
"""
import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(width, height, depth, colour, raw, extra=b"", ihdr=None):
    head = ihdr if ihdr is not None else struct.pack(">IIBBBBB", width, height, depth, colour,
                                                      0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + extra +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def rows(height, row):
    return b"".join(b"\x00" + row for _ in range(height))


def gif(screen_w, screen_h, frame_w, frame_h, transparent=None):
    out = b"GIF89a" + struct.pack("<HHBBB", screen_w, screen_h, 0x80, 0, 0)
    out += bytes([255, 0, 0, 0, 0, 255])  # two colours: red, blue
    if transparent is not None:
        out += bytes([0x21, 0xF9, 4, 1, 0, 0, transparent, 0])
    out += b"\x2c" + struct.pack("<HHHHB", 0, 0, frame_w, frame_h, 0)
    # LZW, minimum code size 2: clear, the pixels (index 1 then 0 ...), end.
    codes = [4] + [1 if i % 2 == 0 else 0 for i in range(frame_w * frame_h)] + [5]
    bits, nbits, data = 0, 0, bytearray()
    size, next_code = 3, 6
    for i, c in enumerate(codes):
        bits |= c << nbits
        nbits += size
        while nbits >= 8:
            data.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
        if 0 < i < len(codes) - 1:
            # Each code after the first adds a table entry; reset before the
            # table would need a 4th bit by clearing (keeps codes 3 bits).
            next_code += 1
            if next_code == 8:
                bits |= 4 << nbits
                nbits += size
                while nbits >= 8:
                    data.append(bits & 0xFF)
                    bits >>= 8
                    nbits -= 8
                next_code = 6
    if nbits:
        data.append(bits & 0xFF)
    blocks = b""
    for i in range(0, len(data), 255):
        part = bytes(data[i:i + 255])
        blocks += bytes([len(part)]) + part
    return out + b"\x02" + blocks + b"\x00\x3b"


WRITE_JPEG = None


def jpeg(mode):
    with tempfile.TemporaryDirectory() as tmp:
        target = os.path.join(tmp, "out.jpg")
        subprocess.run([WRITE_JPEG, "8", "8", mode, target], check=True)
        return pathlib.Path(target).read_bytes()


def main(argv):
    global WRITE_JPEG
    WRITE_JPEG = argv[1]
    folder = pathlib.Path(argv[2] if len(argv) > 2 else "fuzz/corpus/image_decode")
    folder.mkdir(parents=True, exist_ok=True)
    good_png = png(4, 3, 8, 6, rows(3, bytes([255, 0, 0, 255, 0, 255, 0, 128] * 2)))
    files = {
        "good_rgba.png": good_png,
        # palette of two colours, the second transparent through tRNS
        "good_palette_trns.png": png(2, 2, 8, 3, rows(2, b"\x00\x01"),
                                     chunk(b"PLTE", b"\xff\x00\x00\x00\x00\xff") +
                                     chunk(b"tRNS", b"\xff\x00")),
        # 16-bit grey with a gamma chunk that must not change the pixels
        "good_grey16_gama.png": png(2, 1, 16, 0, rows(1, b"\x80\x00\xff\xff"),
                                    chunk(b"gAMA", struct.pack(">I", 100000))),
        "good.gif": gif(4, 2, 2, 2, transparent=0),
        "good.jpg": jpeg("rgb"),
        "good_grey.jpg": jpeg("grey"),
        "cmyk.jpg": jpeg("cmyk"),
        "truncated.png": good_png[:len(good_png) - 30],
        # the last byte of the IDAT chunk's CRC (IEND's 12 bytes follow it)
        "bad_crc.png": good_png[:-13] + bytes([good_png[-13] ^ 0xFF]) + good_png[-12:],
        "bad_zlib.png": (b"\x89PNG\r\n\x1a\n" +
                         chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 3, 8, 6, 0, 0, 0)) +
                         chunk(b"IDAT", b"\x78\x9c\xff\xff\xff\xff garbage") +
                         chunk(b"IEND", b"")),
        "ihdr_30000.png": (b"\x89PNG\r\n\x1a\n" +
                           chunk(b"IHDR", struct.pack(">IIBBBBB", 30000, 30000, 1, 0, 0, 0, 0)) +
                           chunk(b"IDAT", zlib.compress(bytes(23 * 1024 * 1024), 9)) +
                           chunk(b"IEND", b"")),
        "zero_width.png": png(0, 3, 8, 6, b"",
                              ihdr=struct.pack(">IIBBBBB", 0, 3, 8, 6, 0, 0, 0)),
        "garbage.jpg": b"\xff\xd8\xff" + bytes((i * 37 + 11) % 256 for i in range(600)),
    }
    good_jpg = files["good.jpg"]
    files["truncated.jpg"] = good_jpg[:len(good_jpg) // 2]
    # The SOF0 marker's height and width rewritten to 65500.
    sof = good_jpg.index(b"\xff\xc0")
    files["huge_65500.jpg"] = (good_jpg[:sof + 5] + struct.pack(">HH", 65500, 65500) +
                               good_jpg[sof + 9:])
    files["huge_65535.gif"] = gif(65535, 65535, 2, 2)
    for name, data in files.items():
        (folder / name).write_bytes(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
