#!/usr/bin/python3
"""Writes small, valid PNG seeds of every colour type, bit depth, filter type and both
interlace methods, so that the fuzzer starts from files both the fast path and the general
decoder accept, and the custom mutator has sound image data to work on.

    /usr/bin/python3 fuzz/make_png_seeds.py fuzz/corpus-png

Only the standard library: the filter byte of every row is chosen here, which an encoder
library would not let us do. The output is committed; run this only to remake it.
"""
import random
import struct
import sys
import zlib
from pathlib import Path

SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
DEPTHS = {0: (1, 2, 4, 8, 16), 2: (8, 16), 3: (1, 2, 4, 8), 4: (8, 16), 6: (8, 16)}
# Adam7: (first column, first row, column step, row step) of each pass.
ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2))


def chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(kind, row, prev, bpp):
    out = bytearray([kind])
    for i, x in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        pred = (0, a, b, (a + b) >> 1, paeth(a, b, c))[kind]
        out.append((x - pred) & 0xFF)
    return bytes(out)


def pack_row(samples, depth):
    """Samples of one row as bytes: sub-byte depths packed from the high bit, 16 bits big-endian."""
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    per_byte = 8 // depth
    out = bytearray()
    for i in range(0, len(samples), per_byte):
        byte = 0
        for j in range(per_byte):
            s = samples[i + j] if i + j < len(samples) else 0
            byte |= s << (8 - depth * (j + 1))
        out.append(byte)
    return bytes(out)


def image_data(pixels, width, height, depth, channels, interlace, filters):
    """The filtered scanlines; filters(y) gives the filter type of the y-th row written."""
    bpp = max(1, depth * channels // 8)
    passes = ADAM7 if interlace else ((0, 0, 1, 1),)
    out = bytearray()
    written = 0
    for x0, y0, dx, dy in passes:
        cols = range(x0, width, dx)
        rows = range(y0, height, dy)
        if not cols or not rows:
            continue  # an empty pass has no rows at all, not even filter bytes
        prev = bytes(len(pack_row([0] * len(cols) * channels, depth)))
        for y in rows:
            row = pack_row([s for x in cols for s in pixels[y][x]], depth)
            out += filter_row(filters(written), row, prev, bpp)
            prev = row
            written += 1
    return bytes(out)


def picture(rng, width, height, depth, channels, palette_size=None):
    """Smooth gradients with noise and a few blobs: every filter has something to predict."""
    top = (palette_size or (1 << depth)) - 1
    cx, cy = rng.randrange(width), rng.randrange(height)
    pixels = []
    for y in range(height):
        line = []
        for x in range(width):
            px = []
            for c in range(channels):
                blob = 0.6 if (x - cx) ** 2 + (y - cy) ** 2 < (width * height) // 12 else 0.0
                v = ((x * (c + 1) / width + y / height) / 3 + blob + rng.random() * 0.1) % 1.0
                px.append(min(top, int(v * (top + 1))))
            line.append(tuple(px))
        pixels.append(line)
    return pixels


def png(width, height, depth, colour, pixels, interlace, filters, extra_before=b"", extra_after=b"", split=1):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    data = zlib.compress(image_data(pixels, width, height, depth, CHANNELS[colour], interlace, filters), 9)
    step = -(-len(data) // split)
    idats = b"".join(chunk(b"IDAT", data[i:i + step]) for i in range(0, len(data), step))
    return SIGNATURE + chunk(b"IHDR", ihdr) + extra_before + idats + extra_after + chunk(b"IEND", b"")


def seeds():
    rng = random.Random(20240611)
    sizes = [(8, 5), (13, 7), (17, 11), (24, 16), (31, 9), (40, 33), (9, 21), (33, 40)]
    n = 0
    for colour, depths in DEPTHS.items():
        for depth in depths:
            for interlace in (0, 1):
                width, height = sizes[n % len(sizes)]
                n += 1
                palette_size = None
                extra = b""
                if colour == 3:
                    palette_size = min(256, 1 << depth) - (1 if depth == 8 else 0)
                    extra = chunk(b"PLTE", bytes(rng.randrange(256) for _ in range(3 * palette_size)))
                pixels = picture(rng, width, height, depth, CHANNELS[colour], palette_size)
                # Every filter type in every file, starting at a different one each time.
                start = n % 5
                name = f"c{colour}_d{depth}_{'adam7' if interlace else 'plain'}_{width}x{height}.png"
                yield name, png(width, height, depth, colour, pixels, interlace, lambda y, s=start: (y + s) % 5,
                                extra)

    # The fast path's own forms, one filter type for the whole file each, so a mutation of
    # a filter byte or of the data meets one predictor at a time.
    for kind in range(5):
        colour = (0, 2, 4, 6, 2)[kind]
        width, height = sizes[kind + 2]
        pixels = picture(rng, width, height, 8, CHANNELS[colour])
        yield f"fast_c{colour}_filter{kind}_{width}x{height}.png", png(width, height, 8, colour, pixels, 0,
                                                                       lambda y, k=kind: k)

    # Image data split over several IDAT chunks, ancillary chunks before and after it.
    pixels = picture(rng, 24, 16, 8, 4)
    text = chunk(b"tEXt", b"Comment\x00seed")
    phys = chunk(b"pHYs", struct.pack(">IIB", 2835, 2835, 1))
    yield "fast_c6_split_idat_24x16.png", png(24, 16, 8, 6, pixels, 0, lambda y: y % 5, text, phys, split=4)
    gama = chunk(b"gAMA", struct.pack(">I", 45455))
    pixels = picture(rng, 17, 11, 8, 3)
    yield "fast_c2_gama_17x11.png", png(17, 11, 8, 2, pixels, 0, lambda y: (y * 3) % 5, gama)

    # Transparency chunks: a colour key for grey and RGB, alpha for some palette entries.
    pixels = picture(rng, 13, 7, 8, 1)
    yield "c0_d8_trns_13x7.png", png(13, 7, 8, 0, pixels, 0, lambda y: y % 5,
                                     chunk(b"tRNS", struct.pack(">H", pixels[0][0][0])))
    pixels = picture(rng, 13, 7, 8, 3)
    yield "c2_d8_trns_13x7.png", png(13, 7, 8, 2, pixels, 0, lambda y: y % 5,
                                     chunk(b"tRNS", struct.pack(">HHH", *pixels[0][0])))
    pixels = picture(rng, 16, 9, 4, 1)
    plte = chunk(b"PLTE", bytes(rng.randrange(256) for _ in range(3 * 16)))
    yield "c3_d4_trns_16x9.png", png(16, 9, 4, 3, pixels, 1, lambda y: y % 5,
                                     plte + chunk(b"tRNS", bytes(range(0, 256, 32))))


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, data in seeds():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
