#!/usr/bin/python3
"""Compares the outputs of a sharded and merged run with those of a single uptake-batch run
over the same pictures, pair by pair; what may differ between the two is masked, nothing else.

  CSV, JSON lines  equal bytes
  workbook         the same parts; every XML part equal after canonicalisation, every other
                   part (the composites) equal bytes; in docProps/core.xml only the times and
                   what follows "made by" (the command line) are masked
  report           equal bytes apart from the "Made" (time) and "Command" rows

Usage: compare_outputs.py EXPECTED ACTUAL [EXPECTED ACTUAL]...   (kind by the file ending)
Prints one line per pair; exits 0 when all pairs agree, 1 otherwise."""
import re
import sys
import xml.etree.ElementTree as ET
import zipfile

# The report's provenance rows: when the page was written and by which command.
REPORT_MASKS = [
    (re.compile(rb"<tr><td>Made</td><td>.*?</td></tr>"), b"<tr><td>Made</td><td>TIME</td></tr>"),
    (re.compile(rb"<tr><td>Command</td><td><code>.*?</code></td></tr>"),
     b"<tr><td>Command</td><td><code>COMMAND</code></td></tr>"),
]

# docProps/core.xml: when the workbook was written, and in its comments the command that made it.
CORE = "{http://purl.org/dc/terms/}"
DC = "{http://purl.org/dc/elements/1.1/}"
MADE_BY = "; made by "


def first_difference(a, b, context=40):
    """Where two byte strings first differ, with a little of each around it."""
    i = next((k for k in range(min(len(a), len(b))) if a[k] != b[k]), min(len(a), len(b)))
    lo = max(0, i - context)
    return (f"first difference at byte {i} of {len(a)} / {len(b)}: "
            f"expected {a[lo:i + context]!r}, got {b[lo:i + context]!r}")


def canonical(name, data):
    if name == "docProps/core.xml":
        root = ET.fromstring(data)
        for element in root.iter():
            if element.tag in (CORE + "created", CORE + "modified"):
                element.text = "TIME"
            elif element.tag == DC + "description" and MADE_BY in (element.text or ""):
                element.text = element.text[:element.text.index(MADE_BY) + len(MADE_BY)] + "COMMAND"
        data = ET.tostring(root)
    return ET.canonicalize(data.decode("utf-8")).encode("utf-8")


def compare_workbook(expected, actual):
    with zipfile.ZipFile(expected) as e, zipfile.ZipFile(actual) as a:
        names_e, names_a = sorted(e.namelist()), sorted(a.namelist())
        if names_e != names_a:
            return [f"parts differ: only expected {sorted(set(names_e) - set(names_a))}, "
                    f"only actual {sorted(set(names_a) - set(names_e))}"]
        problems = []
        for name in names_e:
            x, y = e.read(name), a.read(name)
            if name.endswith((".xml", ".rels")):
                x, y = canonical(name, x), canonical(name, y)
            if x != y:
                problems.append(f"{name}: {first_difference(x, y)}")
        return problems


def masked_report(data):
    for pattern, replacement in REPORT_MASKS:
        data, count = pattern.subn(replacement, data, count=1)
        if count != 1:
            raise ValueError(f"no row {replacement[:24]!r}... to mask")
    return data


def compare_bytes(expected, actual, mask=lambda data: data):
    with open(expected, "rb") as f:
        x = mask(f.read())
    with open(actual, "rb") as f:
        y = mask(f.read())
    return [] if x == y else [first_difference(x, y)]


def compare(expected, actual):
    if expected.endswith(".xlsx"):
        return compare_workbook(expected, actual)
    if expected.endswith((".html", ".htm")):
        return compare_bytes(expected, actual, masked_report)
    return compare_bytes(expected, actual)


def main(argv):
    if len(argv) < 2 or len(argv) % 2:
        print(__doc__)
        return 2
    failed = False
    for expected, actual in zip(argv[0::2], argv[1::2]):
        try:
            problems = compare(expected, actual)
        except (OSError, ValueError, zipfile.BadZipFile, ET.ParseError) as e:
            problems = [str(e)]
        failed |= bool(problems)
        print(f"{'SAME' if not problems else 'DIFFERENT'}: {actual} against {expected}")
        for p in problems[:5]:
            print(f"  {p}")
        if len(problems) > 5:
            print(f"  and {len(problems) - 5} more parts")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
