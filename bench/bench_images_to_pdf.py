#!/usr/bin/env python3
"""images-to-pdf against img2pdf, paired: whole processes, alternating.

Usage: bench_images_to_pdf.py ENGINE INPUTS [ROUNDS]
INPUTS is the folder written by bench_image_inputs. For each set of images
the engine and img2pdf run one after the other, ROUNDS times (default 7),
each under GNU time; medians of wall and CPU (user + system) seconds, their
ratios ours / img2pdf, and the output sizes are printed, then the engine's
peak resident memory on one large image with alpha against its RGB size.
"""
import os
import statistics
import subprocess
import sys
import tempfile


def timed(argv):
    result = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M"] + argv, check=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall, user, system, peak = result.stderr.strip().splitlines()[-1].split()
    return float(wall), float(user) + float(system), int(peak)


def files(folder):
    return sorted(os.path.join(folder, f) for f in os.listdir(folder))


def main():
    engine, inputs = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    work = tempfile.mkdtemp(prefix="vorlix-bench-")
    ours_pdf = os.path.join(work, "ours.pdf")
    peer_pdf = os.path.join(work, "peer.pdf")
    rgb = files(os.path.join(inputs, "jpeg"))
    grey = files(os.path.join(inputs, "grey"))
    sets = [("40 RGB JPEGs", rgb), ("10 grey JPEGs", grey), ("40 RGB + 10 grey JPEGs", rgb + grey)]
    print(f"load: {os.getloadavg()}, rounds: {rounds}\n")
    print("| images | ours wall s | img2pdf wall s | wall ratio | ours CPU s | img2pdf CPU s "
          "| CPU ratio | ours bytes | img2pdf bytes | size ratio |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name, images in sets:
        ours, peer = [], []
        for _ in range(rounds):
            ours.append(timed([engine, "images-to-pdf"] + images + ["--output", ours_pdf]))
            peer.append(timed(["img2pdf"] + images + ["-o", peer_pdf]))
        ow = statistics.median(r[0] for r in ours)
        pw = statistics.median(r[0] for r in peer)
        oc = statistics.median(r[1] for r in ours)
        pc = statistics.median(r[1] for r in peer)
        osz, psz = os.path.getsize(ours_pdf), os.path.getsize(peer_pdf)
        print(f"| {name} | {ow:.3f} | {pw:.3f} | {ow / pw:.2f} | {oc:.3f} | {pc:.3f} | "
              f"{oc / pc:.2f} | {osz:,} | {psz:,} | {osz / psz:.4f} |")

    big = os.path.join(inputs, "big", "alpha.png")
    small = rgb[:1]
    base = statistics.median(timed([engine, "images-to-pdf"] + small + ["--output", ours_pdf])[2]
                             for _ in range(3))
    peak = statistics.median(timed([engine, "images-to-pdf", big, "--output", ours_pdf])[2]
                             for _ in range(3))
    rgb_kib = 6000 * 4000 * 3 / 1024
    print(f"\nPeak RSS, images-to-pdf of one 6000x4000 PNG with alpha (RGB {rgb_kib:,.0f} KiB):"
          f" {peak:,} KiB; of one 2000x1500 JPEG: {base:,} KiB;"
          f" (peak - that) / RGB size = {(peak - base) / rgb_kib:.2f}")
    os.remove(ours_pdf)
    os.remove(peer_pdf)
    os.rmdir(work)


if __name__ == "__main__":
    main()
