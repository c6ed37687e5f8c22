#!/usr/bin/python3
"""Runs workflows/Snakefile locally (snakemake --cores 2) and compares its merged outputs
with those of a single uptake-batch run over the same inputs with the same options.

Usage: workflow_check.py UPTAKE_BATCH SOURCE_DIR FIXTURES_DIR
Exits 77 (skipped) where snakemake is not installed."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_outputs import compare  # noqa: E402

SKIP = 77
OUTPUTS = {"xlsx": "merged.xlsx", "csv": "merged.csv", "jsonl": "merged.jsonl", "report": "merged.html"}


def cases(fixtures, tmp):
    """(name, inputs(), shards, settings(), a picture fails): settings() gives the config's
    settings, metadata and options; inputs() and settings() prepare what they need in tmp."""
    def broken_folder():
        folder = os.path.join(tmp, "with-broken")
        os.makedirs(folder)
        shutil.copy(os.path.join(fixtures, "setC", "cells_frame2.png"), folder)
        with open(os.path.join(fixtures, "setC", "cells_frame1.png"), "rb") as f:
            head = f.read(2000)
        with open(os.path.join(folder, "cells_frame1.png"), "wb") as f:
            f.write(head)  # a PNG cut off inside its pixel data
        return [folder]

    def settings_file():
        path = os.path.join(tmp, "settings.json")
        with open(path, "w") as f:
            json.dump({"NucDiscrim": 300, "SmallAreas": False, "GreenBlack": 12}, f)
        return path

    real = [os.path.join(fixtures, f) for f in ("setA", "setC", "neurons", "odd")]
    return [
        ("the real folders in three shards", lambda: real, 3, dict, False),
        # More shards than pictures: two shards are empty.
        ("more shards than pictures", lambda: [os.path.join(fixtures, "neurons")], 3, dict, False),
        # The pattern's braces must reach the program as they are, not as Snakemake wildcards.
        ("settings, metadata and the watershed", lambda: [real[0], real[1]], 2,
         lambda: {"settings": settings_file(), "metadata": r"(?<plate>[^_]+)_(?<well>[A-P][0-9]{2})",
                  "options": ["--watershed"]}, False),
        # A picture that fails fails neither its shard nor the merge; its error is carried over.
        ("a picture that fails", broken_folder, 2, dict, True),
    ]


def run_case(batch, snakefile, tmp, name, inputs, shards, settings, fails):
    here = os.path.join(tmp, name.replace(" ", "-").replace(",", ""))
    os.makedirs(here)
    options = [w for key in ("settings", "metadata") if key in settings for w in (f"--{key}", settings[key])]
    options += settings.get("options", [])
    single = subprocess.run([batch, *inputs, *options, "--xlsx", "single.xlsx", "--csv", "single.csv",
                             "--report", "single.html", "--json"], cwd=here, capture_output=True)
    with open(os.path.join(here, "single.jsonl"), "wb") as f:
        f.write(single.stdout)
    if single.returncode != int(fails):
        return [f"the single run exited {single.returncode}: {single.stderr.decode(errors='replace')}"]

    config = {"program": batch, "folders": inputs, "shards": shards, "threads": 1, "work": "work", **OUTPUTS,
              **settings}
    with open(os.path.join(here, "config.yaml"), "w") as f:
        json.dump(config, f)  # JSON is YAML
    flow = subprocess.run(["snakemake", "--snakefile", snakefile, "--configfile", "config.yaml", "--cores", "2"],
                          cwd=here, capture_output=True, text=True)
    if flow.returncode != 0:
        return [f"snakemake exited {flow.returncode}:\n{flow.stdout}{flow.stderr}"]

    problems = []
    shard_files = sorted(n for n in os.listdir(os.path.join(here, "work")) if n.endswith(".jsonl"))
    expected_files = sorted(f"shard-{k}-of-{shards}.jsonl" for k in range(1, shards + 1))
    if shard_files != expected_files:
        problems.append(f"shard files {shard_files}, expected {expected_files}")
    else:
        # Each job analysed its own part of the listing, not all of it.
        rows = len(single.stdout.splitlines())
        for k in range(1, shards + 1):
            with open(os.path.join(here, "work", f"shard-{k}-of-{shards}.jsonl"), "rb") as f:
                lines = len(f.read().splitlines())
            if lines != k * rows // shards - (k - 1) * rows // shards:
                problems.append(f"shard {k}/{shards} has {lines} lines of {rows}")
    for kind, merged in OUTPUTS.items():
        expected = "single." + ("html" if kind == "report" else kind)
        problems += [f"{merged}: {p}" for p in compare(os.path.join(here, expected), os.path.join(here, merged))]
    return problems


def main():
    batch, source, fixtures = (os.path.abspath(a) for a in sys.argv[1:4])
    if shutil.which("snakemake") is None:
        print("SKIP: snakemake is not installed (Debian: snakemake)")
        return SKIP
    snakefile = os.path.join(source, "workflows", "Snakefile")
    failed = False
    with tempfile.TemporaryDirectory(prefix="uptake-flow-") as tmp:
        for name, inputs, shards, settings, fails in cases(fixtures, tmp):
            problems = run_case(batch, snakefile, tmp, name, inputs(), shards, settings(), fails)
            print(f"{'ok' if not problems else 'FAILED'}: {name}")
            for p in problems[:8]:
                print(f"  {p}")
            if len(problems) > 8:
                print(f"  and {len(problems) - 8} more")
            failed |= bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
