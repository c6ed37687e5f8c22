#!/usr/bin/python3
"""An independent, deliberately plain computation of the figures and displays.

For each picture the batch command writes its raw channels (--images) and its figures
(--json). This script rebuilds everything after decoding from the raw channels alone, by
the program's rules written out the simplest way (exact fractions where the program
rounds, a FIFO fill, position arithmetic on 1-based BMP byte positions), and compares
the ten figures and the red, green and blue displays byte for byte.

usage: reference.py UPTAKE_BATCH SETTINGS_JSON PICTURE...
"""
import json
import math
import os
import re
import subprocess
import sys
import tempfile
from fractions import Fraction

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from png_rgb import decode_png  # noqa: E402

SIDE = 512
ROW = 2048
HEADER = 54
LENGTH = HEADER + ROW * SIDE
HALF = Fraction(1, 2)


class Flat(Exception):
    pass


def read_png(path):
    """8-bit RGB or RGBA PNG -> rows of (r, g, b), top row first."""
    w, h, rgb = decode_png(open(path, "rb").read())
    return [[tuple(rgb[(y * w + x) * 3:(y * w + x) * 3 + 3]) for x in range(w)] for y in range(h)]


def position(x, y):
    """1-based byte position of the blue byte of pixel (x, y), y from the top."""
    return HEADER + 1 + ROW * (SIDE - 1 - y) + 4 * x


def buffer_from(rows, lane, channel):
    """A BMP buffer whose byte `lane` holds the picture's channel `channel`."""
    buf = bytearray(LENGTH)
    for y in range(SIDE):
        for x in range(SIDE):
            buf[position(x, y) - 1 + lane] = rows[y][x][channel]
    return buf


def table(black, full, exp, sq, thr, inv):
    tt = list(range(256))
    if sq:
        tt = [math.floor(Fraction(i * i, 255) + HALF) for i in range(256)]
    if thr:
        tt = [math.floor(Fraction(i * i * i, 65535) + HALF) for i in range(256)]
    if inv:
        work = [-5] * 256
        for j in range(256):
            work[tt[j]] = j
        for j in range(256):
            if work[j] == -5:
                work[j] = work[j - 1] if j > 0 else 0
        tt = work
    if tt[full] == tt[black]:
        raise Flat("Floating point division by zero")
    s = Fraction(255.0 / (tt[full] - tt[black]))  # the double, then exact arithmetic
    if exp:
        for k in range(black + 1, full):
            tt[k] = math.floor((tt[k] - tt[black]) * s + HALF)
    for k in range(black + 1):
        tt[k] = 0
    for k in range(full, 256):
        tt[k] = 255
    return tt


def render(raw, lane, tt):
    out = bytearray(raw)
    for p in range(HEADER + 1, LENGTH, 4):
        out[p - 1 + lane] = tt[raw[p - 1 + lane]]
    return out


def fill(buf, seed, pixels):
    """FIFO fill of the 255 bytes of the seed's lane; returns the size."""
    buf[seed - 1] = 0
    queue, head = [seed], 0
    while head < len(queue):
        p = queue[head]
        head += 1
        for q, ok in ((p + ROW, p + ROW < len(buf)), (p - 4, p - 4 > 54), (p + 4, p + 4 < len(buf)),
                      (p - ROW, p - ROW > 54)):
            if ok and buf[q - 1] == 255:
                buf[q - 1] = 0
                queue.append(q)
                pixels.append(q + 1)
    return len(queue)


def analyse(settings, raw_red, raw_green, raw_blue):
    c = settings
    tables = {}
    for colour in ("Red", "Green", "Blue"):
        tables[colour] = table(c[colour + "Black"], c[colour + "Full"], c[colour + "Exp"], c[colour + "Sq"],
                               c[colour + "Thr"], c[colour + "Inv"])
    red = render(raw_red, 2, tables["Red"])
    green = render(raw_green, 1, tables["Green"])
    blue = render(raw_blue, 0, tables["Blue"])
    figures = [""] * 10  # in the order a row shows them
    if not c["LookForNuclei"]:
        return figures, red, green, blue

    work = bytearray(blue)
    for p in range(HEADER + 1, LENGTH + 1, 4):
        if work[p - 1] != 0:
            work[p - 1] = work[p] = work[p + 1] = 255
    nucpos, nucpix, smallpos, smallpix = [], [], [], []
    bins, total = [0] * 40, 0
    for p in range(HEADER + 1, LENGTH + 1, 4):
        if work[p - 1] == 255:
            pixels = []
            n = fill(work, p, pixels)
            if c["NucDiscrim"] <= n <= c["NucMax"]:
                nucpos.append(p)
                nucpix.append(pixels)
                total += n
                if n // 100 < 40:
                    bins[n // 100] += 1
            elif c["NucMin"] <= n < c["NucDiscrim"]:
                smallpos.append(p)
                smallpix.append(pixels)
    best = 0
    for k in range(1, 40):
        if bins[k] > bins[best]:
            best = k
    nucmode = best * 100 + 50
    nuccount = math.floor(Fraction(total, nucmode) + HALF)
    figures[0] = str(nuccount)
    figures[1] = "=(%d/(%d+%d))*100" % (nuccount, nuccount, len(smallpos))
    for s in smallpos:
        fill(work, s + 2, [])
    for s in nucpos:
        fill(work, s + 1, [])
    if smallpos or nucpos:
        blue = work
    if not nucpos:
        return figures, red, green, blue

    redsave = bytearray(red)
    lists = nucpix + (smallpix if c["SmallAreas"] else [])
    for area in lists:
        ring = list(area)
        for q in ring:
            green[q - 1] = 0
        for q in ring:
            redsave[q] = 0
        for _ in range(c["NucExtra"] + 1):
            taken = []
            for p in ring:
                for q, ok in ((p + ROW, p + ROW < len(green)), (p - ROW, p - ROW > HEADER),
                              (p + 4, p + 4 < len(green)), (p - 4, p - 4 > HEADER)):
                    if ok and green[q - 1] != 0:
                        taken.append(q)
                        green[q - 1] = 0
                        redsave[q] = 0
            ring = taken

    allgreen = neurgreen = redcount = both = redint = neurredint = 0
    for p in range(HEADER + 2, LENGTH + 1, 4):
        if raw_green[p - 1] > c["GreenBlack"]:
            allgreen += 1
        g, r, v = green[p - 1], red[p], raw_red[p]
        if g:
            neurgreen += 1
        if r:
            redcount += 1
            redint += v
            if g:
                both += 1
                neurredint += v
    figures[2], figures[3], figures[5], figures[6] = map(str, (allgreen, neurgreen, redcount, both))
    if nuccount == 0:
        raise Flat("Floating point division by zero" if neurgreen else "Invalid floating point operation")
    per = [math.floor(Fraction(q, nuccount) + HALF) for q in (neurgreen, both, redint, neurredint)]
    figures[4], figures[7], figures[8], figures[9] = map(str, per)
    if c["BlackenInRed"]:
        red = redsave
    return figures, red, green, blue


def display_bytes(buf, lane):
    return bytes(buf[position(x, y) - 1 + lane] for y in range(SIDE) for x in range(SIDE))


def png_lane(rows, channel):
    return bytes(rows[y][x][channel] for y in range(SIDE) for x in range(SIDE))


START = {"RedBlack": 10, "RedFull": 255, "GreenBlack": 4, "GreenFull": 255, "BlueBlack": 20, "BlueFull": 73,
         "RedExp": False, "RedSq": False, "RedThr": True, "RedInv": True, "GreenExp": True, "GreenSq": False,
         "GreenThr": True, "GreenInv": True, "BlueExp": True, "BlueSq": False, "BlueThr": False, "BlueInv": False,
         "NucMin": 90, "NucDiscrim": 420, "NucMax": 8192, "NucExtra": 5, "LookForNuclei": True,
         "SmallAreas": True, "BlackenInRed": False}


def nuccount_share(formula):
    """The value of "=(N/(N+S))*100" in the spreadsheet's order of operations, or None."""
    if not formula:
        return None
    n, s = map(int, re.fullmatch(r"=\((\d+)/\(\d+\+(\d+)\)\)\*100", formula).groups())
    return None if n + s == 0 else n / (n + s) * 100


def main():
    batch, settings_file, pictures = sys.argv[1], sys.argv[2], sys.argv[3:]
    settings = dict(START)
    settings.update(json.load(open(settings_file)))
    failures = 0
    with tempfile.TemporaryDirectory() as out:
        for picture in pictures:
            run = subprocess.run([batch, picture, "--settings", settings_file, "--json", "--images", out],
                                 capture_output=True, text=True)
            line = json.loads(run.stdout.splitlines()[0])
            views = os.path.join(out, os.path.basename(picture))
            raw = {name: read_png(os.path.join(views, "raw-%s.png" % name)) for name in ("red", "green", "blue")}
            try:
                figures, red, green, blue = analyse(settings, buffer_from(raw["red"], 2, 0),
                                                    buffer_from(raw["green"], 1, 1), buffer_from(raw["blue"], 0, 2))
                error = None
            except Flat as e:
                figures, error = None, str(e)
            name = os.path.basename(picture)
            if error is not None or "error" in line:
                if line.get("error") != error:
                    print("%s: error %r, reference %r" % (name, line.get("error"), error))
                    failures += 1
                continue
            if line["texts"] != figures:
                print("%s: figures %s\n%s  reference %s" % (name, line["texts"], " " * len(name), figures))
                failures += 1
            # The same figures as numbers by their keys: the counts whole, the percentage
            # as the value of its formula.
            numbers = [int(t) if t and not t.startswith("=") else None for t in figures]
            numbers[1] = nuccount_share(figures[1])
            if list(line["figures"].values()) != numbers:
                print("%s: numbers %s\n%s  reference %s" % (name, list(line["figures"].values()), " " * len(name),
                                                           numbers))
                failures += 1
            # Every colour byte of every display: the classes colour the blue display's
            # red and green bytes, the blanking reaches the red display.
            for n, buf in (("red", red), ("green", green), ("blue", blue)):
                shown = read_png(os.path.join(views, n + ".png"))
                for channel, lane in ((0, 2), (1, 1), (2, 0)):
                    if display_bytes(buf, lane) != png_lane(shown, channel):
                        print("%s: byte %d of the %s display differs from the reference" % (name, lane, n))
                        failures += 1
            print("%s: %s" % (name, " ".join(figures)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
