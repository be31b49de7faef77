#!/usr/bin/env python3
"""Times pdf-to-images and images-to-pdf against peer tools.

Usage: page_images.py ENGINE INPUTS [RUNS]
INPUTS is the folder written by bench_image_inputs. Each command runs RUNS
times (default 5) into a fresh output folder; the median wall time is
reported, with the ratio ours / peer and the output size. Times are CPU
seconds (user + system) of the command: on a machine shared with other work
the wall time mostly measures the neighbours; all tools are single-threaded
here, so CPU time is what a user waits for on an idle machine.
"""
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile


def run_timed(argv, out_dir):
    if os.path.exists(out_dir):
        shutil.rmtree(out_dir)
    os.makedirs(out_dir)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def size_of(path):
    if os.path.isfile(path):
        return os.path.getsize(path)
    return sum(os.path.getsize(os.path.join(path, f)) for f in os.listdir(path))


def median_time(argv, out_dir, runs, output):
    times = [run_timed(argv, out_dir) for _ in range(runs)]
    return statistics.median(times), size_of(output)


def peak_kib(argv, out_dir):
    if os.path.exists(out_dir):
        shutil.rmtree(out_dir)
    os.makedirs(out_dir)
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, check=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(result.stderr.strip().splitlines()[-1])


def main():
    engine, inputs = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    work = tempfile.mkdtemp(prefix="vorlix-bench-")
    out = os.path.join(work, "out")
    rows = []

    def compare(task, ours, peers, output):
        ours_t, ours_size = median_time(ours, out, runs, output)
        for name, argv in peers:
            peer_t, peer_size = median_time(argv, out, runs, output)
            rows.append((task, name, ours_t, peer_t, ours_t / peer_t, ours_size, peer_size))

    for doc in ("text", "photos"):
        pdf = os.path.join(inputs, doc + ".pdf")
        compare(f"{doc} 20 pages PNG",
                [engine, "pdf-to-images", pdf, "--output-dir", out],
                [("mutool", ["mutool", "draw", "-q", "-r", "144", "-o", os.path.join(out, "p%d.png"), pdf]),
                 ("pdftoppm", ["pdftoppm", "-r", "144", "-png", pdf, os.path.join(out, "p")])],
                out)
        compare(f"{doc} 20 pages JPEG",
                [engine, "pdf-to-images", pdf, "--format", "jpg", "--output-dir", out],
                [("pdftoppm", ["pdftoppm", "-r", "144", "-jpeg", "-jpegopt", "quality=90", pdf,
                               os.path.join(out, "p")])],
                out)

    jpegs = sorted(os.path.join(inputs, "jpeg", f) for f in os.listdir(os.path.join(inputs, "jpeg")))
    pngs = sorted(os.path.join(inputs, "alpha", f) for f in os.listdir(os.path.join(inputs, "alpha")))
    target = os.path.join(out, "out.pdf")
    compare("40 JPEGs 2000x1500 to PDF", [engine, "images-to-pdf"] + jpegs + ["--output", target],
            [("img2pdf", ["img2pdf"] + jpegs + ["-o", target])], target)
    compare("10 alpha PNGs 2000x1500 to PDF", [engine, "images-to-pdf"] + pngs + ["--output", target],
            [("img2pdf", ["img2pdf"] + pngs + ["-o", target])], target)

    print(f"runs per command: {runs}, median CPU seconds (user + system)\n")
    print("| task | peer | ours s | peer s | ours/peer | ours bytes | peer bytes |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for task, peer, ours_t, peer_t, ratio, ours_size, peer_size in rows:
        print(f"| {task} | {peer} | {ours_t:.3f} | {peer_t:.3f} | {ratio:.2f} | {ours_size:,} | {peer_size:,} |")

    print("\nPeak resident memory of pdf-to-images (PNG), KiB:\n")
    print("| pages | peak KiB |")
    print("|---:|---:|")
    for name, pages in (("text.pdf", 20), ("text-200.pdf", 200)):
        kib = peak_kib([engine, "pdf-to-images", os.path.join(inputs, name), "--output-dir", out], out)
        print(f"| {pages} | {kib:,} |")
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
