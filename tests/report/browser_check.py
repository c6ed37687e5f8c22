#!/usr/bin/python3
"""The quality-control page as a browser shows it: uptake-batch writes the page for five
copies of one real picture and a copy made dark; headless Chromium loads it with the
network shut off and dumps the document its script built.

    browser_check.py UPTAKE_BATCH PICTURE

Checks: every picture has its thumbnail and its table row; the dark copy is flagged and a
normal copy is not; the page sorted by a column (report.html#sort=...) changes the order;
the page asks for nothing but the file itself and its data: pictures. Exit 77 (skipped)
when Chromium is missing."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from png_rgb import decode_png  # noqa: E402

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")


def write_png(path, w, h, rgb):
    def chunk(kind, body):
        return (len(body).to_bytes(4, "big") + kind + body
                + zlib.crc32(kind + body).to_bytes(4, "big"))
    rows = b"".join(b"\0" + bytes(rgb[y * 3 * w:(y + 1) * 3 * w]) for y in range(h))
    ihdr = w.to_bytes(4, "big") + h.to_bytes(4, "big") + bytes([8, 2, 0, 0, 0])
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(rows))
                + chunk(b"IEND", b""))


def chromium(url, workdir, extra):
    profile = tempfile.mkdtemp(dir=workdir)
    cmd = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync",
           "--user-data-dir=" + profile,
           # No network: every host name resolves to nothing and every proxy is closed.
           "--host-resolver-rules=MAP * ~NOTFOUND", "--proxy-server=127.0.0.1:9"] + extra + [url]
    return subprocess.run(cmd, capture_output=True, text=True, timeout=120)


def page_requests(net_log):
    with open(net_log) as f:
        text = f.read()
    try:
        log = json.loads(text)
    except ValueError:  # a log cut at exit lacks its closing brackets
        log = json.loads(text.rstrip().rstrip(",") + "]}")
    start = log["constants"]["logEventTypes"]["URL_REQUEST_START_JOB"]
    urls = set()
    for e in log["events"]:
        p = e.get("params") or {}
        url = p.get("url") or ""
        if e["type"] == start and url and p.get("initiator") != "not an origin" and not url.startswith(("file:", "data:")):
            urls.add(url)
    return urls


def main():
    if not CHROMIUM:
        print("Chromium is missing (Debian package chromium): browser check skipped")
        return 77
    batch, picture = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="uptake-browser-")
    try:
        folder = os.path.join(work, "plate")
        os.mkdir(folder)
        for k in range(1, 6):
            shutil.copy(picture, os.path.join(folder, "copy%d.png" % k))
        with open(picture, "rb") as f:
            w, h, rgb = decode_png(f.read())
        write_png(os.path.join(folder, "dark.png"), w, h, bytes(v // 6 for v in rgb))
        page = os.path.join(work, "report.html")
        run = subprocess.run([batch, folder, "--report", page, "--jobs", "2"], capture_output=True, text=True)
        if run.returncode != 0:
            print(run.stderr)
            return 1

        failures = []
        def check(ok, what):
            if not ok:
                failures.append(what)

        net_log = os.path.join(work, "net.json")
        url = "file://" + page
        dom = chromium(url + "#sort=viable_nuclei:desc", work, ["--dump-dom", "--log-net-log=" + net_log]).stdout
        names = ["copy%d.png" % k for k in range(1, 6)] + ["dark.png"]
        # In the folder's order the dark picture comes last (listing order "copy1" ... "dark").
        cards = re.findall(r'<div class="card([^"]*)" data-i="(\d+)" data-name="([^"]*)"', dom)
        check([c[2] for c in cards] == names, "contact sheet: %r" % [c[2] for c in cards])
        check(all(re.search(r'<img[^>]*src="data:image/jpeg;base64,', dom[dom.find('id="card-%d"' % i):][:400])
                  for i in range(6)), "a thumbnail is missing")
        classes = {c[2]: c[0] for c in cards}
        check("outlier" in classes.get("dark.png", ""), "the dark picture is not flagged")
        check("outlier" not in classes.get("copy1.png", "x"), "a normal picture is flagged")
        body = dom[dom.find('id="figures"'):]
        rows = re.findall(r'<tr data-i="\d+" data-name="([^"]*)"', body)
        check(sorted(rows) == sorted(names), "figures table rows: %r" % rows)
        # Sorted by viable nuclei, most first: the dark picture, with the fewest, goes last
        # (as in the listing), so sort the other way too and see it move to the top.
        check(rows and rows[-1] == "dark.png", "descending sort: %r" % rows)
        dom_asc = chromium(url + "#sort=viable_nuclei", work, ["--dump-dom"]).stdout
        rows_asc = re.findall(r'<tr data-i="\d+" data-name="([^"]*)"', dom_asc[dom_asc.find('id="figures"'):])
        check(rows_asc and rows_asc[0] == "dark.png", "ascending sort: %r" % rows_asc)

        # The network log names every address asked for. The browser's own requests (update
        # checks and the like) have no origin; the page's carry its origin ("null" for a
        # file), so those are the ones that must not exist.
        outside = sorted(page_requests(net_log))
        check(not outside, "the page asked for " + ", ".join(outside))
        if failures:
            print("\n".join(failures))
            return 1
        print("6 pictures on the page, the dark one flagged, sorting works, no request outside the file")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
