#!/usr/bin/python3
"""Opens a workbook written by uptake-batch in LibreOffice (headless, a fresh default
profile) and checks what it shows: the percentages as their figures, not 0 (a formula
whose cached value a reader does not recalculate shows 0), and every composite square,
not stretched by the column widths LibreOffice takes from its own fonts; and, saved again
by LibreOffice, the workbook still gives the settings that reproduce the figures.

Usage: libreoffice_check.py UPTAKE_BATCH PICTURE_FOLDER
Exits 77 (skipped) where soffice or pdfimages is missing."""
import csv
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

SKIP = 77


def main():
    batch, pictures = sys.argv[1], sys.argv[2]
    for tool in ("soffice", "pdfimages"):
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is not installed (Debian: libreoffice-calc, poppler-utils)")
            return SKIP
    failures = []
    with tempfile.TemporaryDirectory(prefix="uptake-lo-") as tmp:
        book = os.path.join(tmp, "book.xlsx")
        run = subprocess.run([batch, pictures, "--xlsx", book, "--json"], capture_output=True, text=True, check=True)
        lines = [json.loads(line) for line in run.stdout.splitlines()]
        expected = {d["file"]: d["nuccount"] / (d["nuccount"] + d["small"]) * 100 for d in lines}

        out = os.path.join(tmp, "out")
        soffice = ["soffice", "--headless", "--norestore", f"-env:UserInstallation=file://{tmp}/profile"]
        # The last token (-1) exports every sheet to its own CSV file, values as shown.
        subprocess.run(soffice + ["--convert-to", 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,'
                                  'false,false,-1', "--outdir", out, book], capture_output=True, check=True,
                       timeout=300)
        summary = read_csv(os.path.join(out, "book-Summary.csv"))
        shown = {row[0]: row[2] for row in summary[5:] if row and row[0]}
        if set(shown) != set(expected):
            failures.append(f"Summary lists {sorted(shown)}, the batch {sorted(expected)}")
        for file, percent in expected.items():
            check_percent(failures, f"Summary, {file}", shown.get(file, ""), percent)
        sheets = [name for name in os.listdir(out) if name.startswith("book-") and name != "book-Summary.csv"]
        if len(sheets) != len(expected):
            failures.append(f"{len(sheets)} picture sheets exported for {len(expected)} pictures")
        for name in sheets:
            rows = read_csv(os.path.join(out, name))
            file = rows[1][1]
            check_percent(failures, f"sheet {name}", rows[16][2] if len(rows) > 16 else "", expected.get(file, -1))

        # The drawing records each composite at its own size, anchored so that column
        # widths do not size it.
        with zipfile.ZipFile(book) as z:
            drawings = [n for n in z.namelist() if re.fullmatch(r"xl/drawings/drawing\d+\.xml", n)]
            if len(drawings) != len(expected):
                failures.append(f"{len(drawings)} drawings for {len(expected)} pictures")
            for name in drawings:
                xml = z.read(name).decode()
                ext = re.findall(r'<a:ext cx="(\d+)" cy="(\d+)"/>', xml)
                if len(ext) != 1 or ext[0][0] != ext[0][1]:
                    failures.append(f"{name}: picture extent {ext}, not square")
                if "twoCellAnchor" in xml:
                    failures.append(f"{name}: a two-cell anchor, whose size follows the column widths")

        # As LibreOffice renders it: the same pixels per inch across as down.
        subprocess.run(soffice + ["--convert-to", "pdf", "--outdir", out, book], capture_output=True, check=True,
                       timeout=300)
        listing = subprocess.run(["pdfimages", "-list", os.path.join(out, "book.pdf")], capture_output=True,
                                 text=True, check=True).stdout.splitlines()[2:]
        if not listing:
            failures.append("the PDF holds no picture")
        for line in listing:
            cols = line.split()
            width, height, xppi, yppi = int(cols[3]), int(cols[4]), float(cols[12]), float(cols[13])
            shown_w, shown_h = width / xppi, height / yppi
            print(f"image {cols[1]}: {width} x {height} px shown {shown_w:.3f} x {shown_h:.3f} in")
            if abs(shown_w / shown_h - 1) > 0.01:
                failures.append(f"image {cols[1]} rendered {shown_w:.3f} x {shown_h:.3f} in, not square within 1 %")

        # Saved again by LibreOffice (its own shared strings and cell styles), the workbook
        # still gives the settings that reproduce the figures.
        resaved = os.path.join(tmp, "resaved")
        subprocess.run(soffice + ["--convert-to", "xlsx", "--outdir", resaved, book], capture_output=True,
                       check=True, timeout=300)
        again = subprocess.run([batch, pictures, "--settings", os.path.join(resaved, "book.xlsx"), "--json"],
                               capture_output=True, text=True)
        if again.returncode != 0 or again.stdout != run.stdout:
            failures.append(f"run again from the workbook saved by LibreOffice: {again.returncode} {again.stderr}")

    for f in failures:
        print("FAIL:", f)
    print(f"{len(expected)} pictures checked in LibreOffice, {len(failures)} failures")
    return 1 if failures else 0


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def check_percent(failures, where, text, expected):
    try:
        value = float(text)
    except ValueError:
        failures.append(f"{where}: percentage shown as {text!r}, expected {expected}")
        return
    # LibreOffice shows 15 significant digits.
    if value == 0 or abs(value - expected) > 1e-12 * abs(expected):
        failures.append(f"{where}: percentage shown as {text}, expected {expected}")


if __name__ == "__main__":
    sys.exit(main())
