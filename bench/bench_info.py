#!/usr/bin/env python3
"""Start-up and serve-mode cost of `info`.

1. `info` on a one-page PDF as a whole process, against `qpdf --show-npages`:
   CPU time (user + system, from wait4) and wall time of each process, the
   two commands alternating so that load on the machine falls on both alike.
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


def run_measured(argv):
    """(cpu seconds, wall seconds) of one whole process."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise SystemExit(f"{argv} failed with {child.returncode}")
    return usage.ru_utime + usage.ru_stime, wall


def time_pair(first, second, runs):
    """Median CPU and wall seconds of two commands, run alternately."""
    samples = ([], [])
    for _ in range(runs):
        for argv, sink in ((first, samples[0]), (second, samples[1])):
            sink.append(run_measured(argv))
    def medians(rows):
        return (statistics.median(r[0] for r in rows), statistics.median(r[1] for r in rows))
    return medians(samples[0]), medians(samples[1])


def main():
    with tempfile.TemporaryDirectory() as folder:
        pdf = one_page_pdf(folder)
        runs = int(os.environ.get("BENCH_INFO_RUNS", "30"))
        print(f"load: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f}")
        engine, qpdf = time_pair([ENGINE, "info", pdf], ["qpdf", "--show-npages", pdf], runs)
        print(f"info process, medians of {runs} paired runs: "
              f"CPU engine {engine[0] * 1000:.1f} ms, qpdf --show-npages {qpdf[0] * 1000:.1f} ms, "
              f"ratio {engine[0] / qpdf[0]:.2f}; "
              f"wall engine {engine[1] * 1000:.1f} ms, qpdf {qpdf[1] * 1000:.1f} ms, "
              f"ratio {engine[1] / qpdf[1]:.2f}")
        if os.environ.get("BENCH_INFO_SERVE", "1") == "0":
            return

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
