#!/usr/bin/env python3
"""Scores the engine's table extraction against the reference rows of the
tables corpus: per file and overall, exact row-list matches and cell
precision and recall (non-empty cell texts compared as multisets).

usage: bench/score_tables.py [--engine PATH] [--corpus DIR] [--verbose] [FILE ...]
"""
import argparse
import collections
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def run_engine(engine, pdf, out):
    proc = subprocess.run([engine, "excel", pdf, "--output", out], capture_output=True, text=True)
    if proc.returncode == 0:
        details = json.loads(proc.stdout)["details"]
        return details["rows"], None
    if proc.returncode == 2:
        return [], proc.stdout.strip()
    return [], "failed (%d): %s" % (proc.returncode, proc.stderr.strip())


def cells(rows):
    return collections.Counter(cell for row in rows for cell in row if cell)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--engine", default=os.path.join(HERE, "..", "build", "release", "vorlix-engine"))
    parser.add_argument("--corpus", default=os.path.join(HERE, "..", "..", "shared", "corpus", "tables"))
    parser.add_argument("--verbose", action="store_true", help="print differing rows")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()

    index = {}
    with open(os.path.join(args.corpus, "index.csv"), newline="") as f:
        import csv
        for record in csv.DictReader(f):
            index[record["file"]] = record
    names = args.files or sorted(index)
    total_match = total_files = 0
    ruled_match = ruled_files = 0
    tp = ours_n = ref_n = 0
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.csv")
        for name in names:
            name = os.path.basename(name)
            stem = name[:-4]
            with open(os.path.join(args.corpus, "reference", stem + ".json")) as f:
                ref = json.load(f)
            rows, error = run_engine(args.engine, os.path.join(args.corpus, "pdfs", name), out)
            ref_rows = ref["rows"]
            ours_cells, ref_cells = cells(rows), cells(ref_rows)
            common = sum((ours_cells & ref_cells).values())
            tp += common
            ours_n += sum(ours_cells.values())
            ref_n += sum(ref_cells.values())
            exact = rows == ref_rows
            total_files += 1
            total_match += exact
            category = index.get(name, {}).get("category", "?")
            if category == "ruled":
                ruled_files += 1
                ruled_match += exact
            precision = common / sum(ours_cells.values()) if ours_cells else (1.0 if not ref_cells else 0.0)
            recall = common / sum(ref_cells.values()) if ref_cells else 1.0
            print("%-5s %-8s P=%.3f R=%.3f rows %4d/%4d  %s%s" % (
                "OK" if exact else "DIFF", category, precision, recall, len(rows), len(ref_rows), name,
                ("  [" + error + "]") if error else ""))
            if args.verbose and not exact:
                for i in range(max(len(rows), len(ref_rows))):
                    a = rows[i] if i < len(rows) else None
                    b = ref_rows[i] if i < len(ref_rows) else None
                    if a != b:
                        print("    #%d ours %s\n    #%d ref  %s" % (i, a, i, b))
    print("exact: %d/%d files (ruled %d/%d); cells: precision %.4f recall %.4f" % (
        total_match, total_files, ruled_match, ruled_files,
        tp / ours_n if ours_n else 1.0, tp / ref_n if ref_n else 1.0))


if __name__ == "__main__":
    sys.exit(main())
