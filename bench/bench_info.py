#!/usr/bin/env python3
"""Start-up and serve-mode cost of `info`.

1. `info` on a one-page PDF as a whole process, against `qpdf --show-npages`.
2. 1,000 `info` requests through one `serve` process, against 1,000 engine
   processes.

Usage: bench/bench_info.py [path/to/vorlix-engine]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ENGINE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release", "vorlix-engine")
SAMPLE = os.path.join(ROOT, "samples", "sample.pdf")


def one_page_pdf(folder):
    path = os.path.join(folder, "one.pdf")
    subprocess.run(["qpdf", "--empty", "--pages", SAMPLE, "1", "--", path], check=True)
    return path


def time_pair(first, second, runs):
    """Medians of two commands, run alternately so that load on the machine
    falls on both alike."""
    samples = ([], [])
    for _ in range(runs):
        for argv, sink in ((first, samples[0]), (second, samples[1])):
            start = time.perf_counter()
            subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
            sink.append(time.perf_counter() - start)
    return statistics.median(samples[0]), statistics.median(samples[1])


def main():
    with tempfile.TemporaryDirectory() as folder:
        pdf = one_page_pdf(folder)
        runs = 200
        engine, qpdf = time_pair([ENGINE, "info", pdf], ["qpdf", "--show-npages", pdf], runs)
        print(f"info process, median of {runs}: engine {engine * 1000:.2f} ms, "
              f"qpdf --show-npages {qpdf * 1000:.2f} ms, ratio {engine / qpdf:.2f}")

        requests = 1000
        line = json.dumps(["info", pdf]) + "\n"
        start = time.perf_counter()
        done = subprocess.run([ENGINE, "serve"], input=(line * requests).encode(),
                              capture_output=True, check=True)
        serve = time.perf_counter() - start
        assert done.stdout.count(b"\n") == requests
        start = time.perf_counter()
        for _ in range(requests):
            subprocess.run([ENGINE, "info", pdf], stdout=subprocess.DEVNULL, check=True)
        processes = time.perf_counter() - start
        print(f"{requests} info requests: serve {serve:.3f} s, {requests} processes "
              f"{processes:.3f} s, ratio {serve / processes:.3f}")


if __name__ == "__main__":
    main()
