#!/usr/bin/env python3
"""Times pdf-to-images and images-to-pdf against peer tools.

Usage: page_images.py ENGINE INPUTS [RUNS] [ONLY]
With ONLY, just the tasks whose name contains it run (e.g. "pages JPEG").
INPUTS is the folder written by bench_image_inputs; the scanned pages are
added to it here on first use (scans.pdf: 10 pages of text drawn at 300 dpi
in black and white, saved as Group 4 TIFFs, and the same 10 pages in grey,
saved as JPEGs, put into one PDF with img2pdf). Each command runs RUNS times
(default 5) into a fresh output folder, ours and the peers' alternating run
by run, so that a change in the machine's load falls on both; the median is
reported, with the ratio ours / peer and the output size. Times are CPU
seconds (user + system) of the whole process: on a machine shared with other
work the wall time mostly measures the neighbours; all tools are
single-threaded here, so CPU time is what a user waits for on an idle
machine. The median wall time is printed beside it.
"""
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run_timed(argv, out_dir):
    """CPU and wall seconds of one run."""
    if os.path.exists(out_dir):
        shutil.rmtree(out_dir)
    os.makedirs(out_dir)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), wall


def make_scans(inputs):
    """scans.pdf and scans-200.pdf in INPUTS, made once from text.pdf."""
    pdf = os.path.join(inputs, "scans.pdf")
    if os.path.exists(pdf):
        return
    work = tempfile.mkdtemp(prefix="vorlix-scans-")
    text = os.path.join(inputs, "text.pdf")
    pages = []
    for n in range(1, 11):
        mono = os.path.join(work, f"mono-{n}")
        subprocess.run(["pdftoppm", "-r", "300", "-mono", "-f", str(n), "-l", str(n),
                        "-singlefile", text, mono], check=True)
        tiff = os.path.join(work, f"g4-{n:02d}.tif")
        subprocess.run(["ppm2tiff", "-c", "g4", "-R", "300", mono + ".pbm", tiff], check=True)
        pages.append(tiff)
    for n in range(11, 21):
        grey = os.path.join(work, f"grey-{n}")
        subprocess.run(["pdftoppm", "-r", "300", "-gray", "-jpeg", "-jpegopt", "quality=85",
                        "-f", str(n), "-l", str(n), "-singlefile", text, grey], check=True)
        pages.append(grey + ".jpg")
    subprocess.run(["img2pdf"] + pages + ["-o", pdf], check=True)
    # One G4 page and one grey JPEG page, 100 times each (the images shared).
    subprocess.run(["qpdf", "--empty", "--pages", pdf, ",".join(["1", "11"] * 100), "--",
                    os.path.join(inputs, "scans-200.pdf")], check=True)
    shutil.rmtree(work)


def size_of(path):
    if os.path.isfile(path):
        return os.path.getsize(path)
    return sum(os.path.getsize(os.path.join(path, f)) for f in os.listdir(path))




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

    only = sys.argv[4] if len(sys.argv) > 4 else ""

    def compare(task, ours, peers, output):
        if only not in task:
            return
        times = {name: [] for name in ["ours"] + [name for name, _ in peers]}
        sizes = {}
        for _ in range(runs):
            for name, argv in [("ours", ours)] + peers:
                times[name].append(run_timed(argv, out))
                sizes[name] = size_of(output)
        ours_t = statistics.median(t for t, _ in times["ours"])
        ours_w = statistics.median(w for _, w in times["ours"])
        for name, _ in peers:
            peer_t = statistics.median(t for t, _ in times[name])
            peer_w = statistics.median(w for _, w in times[name])
            rows.append((task, name, ours_t, peer_t, ours_t / peer_t, ours_w, peer_w,
                         sizes["ours"], sizes[name]))

    make_scans(inputs)
    for doc in ("text", "photos", "scans"):
        pdf = os.path.join(inputs, doc + ".pdf")
        compare(f"{doc} 20 pages PNG",
                [engine, "pdf-to-images", pdf, "--output-dir", out],
                [("mutool", ["mutool", "draw", "-q", "-r", "144", "-o", os.path.join(out, "p%d.png"), pdf])],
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

    print(f"runs per command: {runs}, paired; median CPU seconds (user + system), "
          f"median wall seconds; load {os.getloadavg()[0]:.1f}\n")
    print("| task | peer | ours CPU s | peer CPU s | ours/peer CPU | ours wall s | peer wall s "
          "| ours bytes | peer bytes |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|")
    for task, peer, ours_t, peer_t, ratio, ours_w, peer_w, ours_size, peer_size in rows:
        print(f"| {task} | {peer} | {ours_t:.3f} | {peer_t:.3f} | {ratio:.2f} | {ours_w:.2f} "
              f"| {peer_w:.2f} | {ours_size:,} | {peer_size:,} |")

    print("\nPeak resident memory of pdf-to-images (PNG), KiB:\n")
    print("| document | pages | peak KiB |")
    print("|---|---:|---:|")
    for name, pages in (("text.pdf", 20), ("text-200.pdf", 200), ("scans.pdf", 20),
                        ("scans-200.pdf", 200)):
        kib = peak_kib([engine, "pdf-to-images", os.path.join(inputs, name), "--output-dir", out], out)
        print(f"| {name} | {pages} | {kib:,} |")
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
