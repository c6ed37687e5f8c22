#!/usr/bin/python3
"""Writes the fuzzer's seed pictures: small crops and recompressions of the real test
pictures, plus hand-made edge cases of the formats the loader reads.

    /usr/bin/python3 fuzz/make_seeds.py tests/fixtures/real fuzz/corpus tests/fixtures/fuzz

Needs Pillow (Debian: python3-pil). The output is committed; run this only to remake it.
"""
import io
import struct
import sys
import zlib
from pathlib import Path

from PIL import Image


def chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, bit_depth, colour_type, rows, extra=b"", claimed=None):
    """A PNG from raw scanlines (filter byte included). claimed overrides IHDR's size."""
    w, h = claimed or (width, height)
    ihdr = struct.pack(">IIBBBBB", w, h, bit_depth, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def save(img, fmt, **opts):
    out = io.BytesIO()
    img.save(out, fmt, **opts)
    return out.getvalue()


def seeds(fixtures: Path):
    cells = Image.open(fixtures / "setC/cells_frame1.png").convert("RGB")
    plate = Image.open(fixtures / "setA/plate1_A14_site1.png").convert("RGB")
    neuron = Image.open(fixtures / "neurons/mouse_primary_neuron.png").convert("RGB")
    human = Image.open(fixtures / "odd/examplehuman_rgba.png").convert("RGBA")
    grey = Image.open(fixtures / "odd/shsy5y_fitc_grey.png").convert("L")

    # Whole pictures at 1/5 to 1/7 scale: the loader blows them up to 512 x 512 again,
    # so the nuclei come back near their real size and the analysis finds some.
    yield "cells_small.png", save(cells.resize((96, 96), Image.BILINEAR).quantize(48), "PNG", optimize=True)
    yield "plate_small.png", save(plate.resize((100, 75), Image.BILINEAR).quantize(48), "PNG", optimize=True)
    yield "neuron_small.jpg", save(neuron.resize((80, 100), Image.BILINEAR), "JPEG", quality=60)
    yield "cells_crop.png", save(cells.crop((200, 200, 248, 248)), "PNG", optimize=True)
    yield "human_rgba_crop.png", save(human.crop((100, 100, 132, 132)), "PNG", optimize=True)
    yield "grey_crop.png", save(grey.crop((100, 100, 148, 148)), "PNG", optimize=True)
    yield "plate_crop.bmp", save(plate.crop((300, 200, 324, 224)), "BMP")
    yield "neuron_crop.gif", save(neuron.crop((200, 300, 240, 340)).quantize(32), "GIF")
    yield "cells_crop.ppm", save(cells.crop((150, 150, 174, 174)), "PPM")

    # 512 x 512 keeps its bytes: 8 x 8 blocks of a 64 x 64 reduction, which compress well.
    block = cells.resize((64, 64), Image.BILINEAR).quantize(16).resize((512, 512), Image.NEAREST)
    yield "cells_512_blocks.png", save(block, "PNG", optimize=True)

    # 16 bits per channel, RGB, from a crop (high byte = the 8-bit value, low byte varies).
    crop = cells.crop((220, 220, 244, 244))
    rows = []
    for y in range(crop.height):
        line = b"\x00"
        for x in range(crop.width):
            line += b"".join(struct.pack(">H", v * 257 ^ (x * 31 + y)) for v in crop.getpixel((x, y)))
        rows.append(line)
    yield "rgb16.png", png(24, 24, 16, 2, rows)

    # Palette with transparency: four entries, the first fully transparent.
    plte = chunk(b"PLTE", bytes([0, 0, 0, 255, 0, 0, 0, 200, 40, 20, 40, 255]))
    trns = chunk(b"tRNS", bytes([0, 128, 255]))
    rows = [b"\x00" + bytes(((x + y) % 4) for x in range(20)) for y in range(20)]
    yield "palette_trns.png", png(20, 20, 8, 3, rows, plte + trns)


def edge_cases(corpus: dict):
    whole = corpus["cells_crop.png"]
    yield "empty.png", b""
    yield "truncated.png", whole[: len(whole) // 2]
    yield "only_signature.png", b"\x89PNG\r\n\x1a\n"
    # A header claiming 8192 x 8193 pixels (just over the limit) and one claiming 100000^2.
    yield "claims_8192x8193.png", png(1, 1, 8, 2, [b"\x00" * 4], claimed=(8192, 8193))
    yield "claims_100000x100000.png", png(1, 1, 8, 2, [b"\x00" * 4], claimed=(100000, 100000))
    # A header of 600 x 1 that holds the data of only one pixel.
    yield "short_idat.png", png(1, 1, 8, 2, [b"\x00" * 4], claimed=(600, 1))
    yield "one_pixel.png", png(1, 1, 8, 6, [b"\x00\x10\x20\x30\x40"])
    yield "bmp_claims_huge.bmp", (b"BM" + struct.pack("<IHHI", 70, 0, 0, 54) +
                                  struct.pack("<IiiHHIIiiII", 40, 60000, 60000, 1, 32, 0, 0, 0, 0, 0, 0) +
                                  b"\x00" * 16)
    yield "rgb16.png", corpus["rgb16.png"]
    yield "palette_trns.png", corpus["palette_trns.png"]


def main():
    fixtures, seed_dir, regress_dir = map(Path, sys.argv[1:4])
    seed_dir.mkdir(parents=True, exist_ok=True)
    regress_dir.mkdir(parents=True, exist_ok=True)
    corpus = dict(seeds(fixtures))
    for name, data in corpus.items():
        (seed_dir / name).write_bytes(data)
    for name, data in edge_cases(corpus):
        (regress_dir / name).write_bytes(data)


if __name__ == "__main__":
    main()
