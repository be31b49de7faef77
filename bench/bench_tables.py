#!/usr/bin/env python3
"""Whole-process cost of the excel tool: CPU seconds (user + system) per page
on the tables corpus, on a generated 30-page table document and on a
generated document whose pages all share one heavy content stream, against
the reference extractor's figure of about 0.08 s of CPU per page on this
machine.

usage: bench/bench_tables.py [--engine PATH] [--corpus DIR] [--repeat N] [--heavy-pages N]
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REFERENCE_CPU_PER_PAGE = 0.08


def table_pdf(path, pages=30, rows=30, columns=6):
    """A PDF of `pages` Letter pages, each with one ruled table drawn with
    lines and Helvetica text."""
    objects = []

    def add(body):
        objects.append(body)
        return len(objects)

    font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    page_ids = []
    pages_id = len(objects) + 2 * pages + 1
    for p in range(pages):
        left, top, width, height = 40, 740, 88, 22
        parts = ["0.5 w"]
        for r in range(rows + 1):
            y = top - r * height
            parts.append("%d %d m %d %d l" % (left, y, left + columns * width, y))
        for c in range(columns + 1):
            x = left + c * width
            parts.append("%d %d m %d %d l" % (x, top, x, top - rows * height))
        parts.append("S BT /F1 9 Tf")
        for r in range(rows):
            for c in range(columns):
                text = "P%d R%d C%d %d.%02d" % (p + 1, r + 1, c + 1, (p * r * c) % 997, (r + c) % 100)
                parts.append("1 0 0 1 %d %d Tm (%s) Tj" % (left + c * width + 3, top - (r + 1) * height + 7, text))
        parts.append("ET")
        content = "\n".join(parts).encode()
        stream = add(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
        page_ids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] "
                            b"/Resources << /Font << /F1 %d 0 R >> >> /Contents %d 0 R >>"
                            % (pages_id, font, stream)))
    kids = b" ".join(b"%d 0 R" % i for i in page_ids)
    assert add(b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, pages)) == pages_id
    catalog = add(b"<< /Type /Catalog /Pages %d 0 R >>" % pages_id)
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, catalog, xref)
    with open(path, "wb") as f:
        f.write(out)


def heavy_shared_pdf(path, pages):
    """A PDF of `pages` pages that all draw one heavy content stream: a
    300 x 300 ruling grid, one path of 200,000 segments and 100,000
    text-showing operators."""
    parts = ["0.2 w"]
    for i in range(301):
        parts.append("%.2f 40 m %.2f 760 l" % (40 + i * 1.8, 40 + i * 1.8))
        parts.append("40 %.2f m 580 %.2f l" % (40 + i * 2.4, 40 + i * 2.4))
    parts.append("S")
    segments = ["10 10 m"]
    for i in range(200000):
        segments.append("%d %d l" % (10 + (i * 7) % 590, 10 + (i * 13) % 770))
    parts.append(" ".join(segments) + " S")
    parts.append("BT /F1 4 Tf")
    for i in range(100000):
        parts.append("1 0 0 1 %d %d Tm (%d) Tj" % (41 + (i * 11) % 530, 41 + (i * 17) % 715, i % 10))
    parts.append("ET")
    content = "\n".join(parts).encode()
    objects = [b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"]
    pages_id = 3 + pages
    for _ in range(pages):
        objects.append(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] "
                       b"/Resources << /Font << /F1 1 0 R >> >> /Contents 2 0 R >>" % pages_id)
    kids = b" ".join(b"%d 0 R" % (3 + p) for p in range(pages))
    objects.append(b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, pages))
    objects.append(b"<< /Type /Catalog /Pages %d 0 R >>" % pages_id)
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, len(objects), xref)
    with open(path, "wb") as f:
        f.write(out)


def cpu_of(args):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    proc = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, wall, proc.returncode


def report(name, pages, cpu, wall):
    per_page = cpu / pages
    print("%-28s %5d pages  CPU %7.3f s  wall %7.3f s  %.5f s CPU/page  %6.0fx faster than %.2f s/page"
          % (name, pages, cpu, wall, per_page, REFERENCE_CPU_PER_PAGE / per_page, REFERENCE_CPU_PER_PAGE))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--engine", default=os.path.join(HERE, "..", "build", "release", "vorlix-engine"))
    parser.add_argument("--corpus", default=os.path.join(HERE, "..", "..", "shared", "corpus", "tables"))
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--heavy-pages", type=int, default=200,
                        help="pages of the document whose pages share one heavy content stream (0: skip)")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.csv")
        generated = os.path.join(tmp, "tables-30.pdf")
        table_pdf(generated)
        best = None
        for _ in range(args.repeat):
            cpu, wall, status = cpu_of([args.engine, "excel", generated, "--output", out])
            assert status == 0, "engine failed on the generated document"
            if best is None or cpu < best[0]:
                best = (cpu, wall)
        report("generated 30-page tables", 30, *best)

        if args.heavy_pages > 0:
            heavy = os.path.join(tmp, "heavy-shared.pdf")
            heavy_shared_pdf(heavy, args.heavy_pages)
            # The page holds no table (its rules cross too often): the run
            # ends with a refusal, after reading every page.
            cpu, wall, _ = min(cpu_of([args.engine, "excel", heavy, "--output", out])
                               for _ in range(args.repeat))
            report("pages sharing heavy content", args.heavy_pages, cpu, wall)

        import csv
        with open(os.path.join(args.corpus, "index.csv"), newline="") as f:
            index = list(csv.DictReader(f))
        total_pages = total_cpu = total_wall = 0.0
        for record in index:
            pages = int(record["pages"])
            if pages == 0:
                continue
            pdf = os.path.join(args.corpus, "pdfs", record["file"])
            runs = [cpu_of([args.engine, "excel", pdf, "--output", out]) for _ in range(args.repeat)]
            cpu, wall, _ = min(runs)
            total_pages += pages
            total_cpu += cpu
            total_wall += wall
        report("corpus, a process per file", int(total_pages), total_cpu, total_wall)

        # The desktop application keeps one engine process and sends it one
        # request per line: the start-up cost is paid once.
        import json
        requests = "".join(
            json.dumps(["excel", os.path.join(args.corpus, "pdfs", r["file"]), "--output", out]) + "\n"
            for r in index)
        best = None
        for _ in range(args.repeat):
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            subprocess.run([args.engine, "serve"], input=requests.encode(), stdout=subprocess.DEVNULL)
            wall = time.perf_counter() - start
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
            if best is None or cpu < best[0]:
                best = (cpu, wall)
        report("corpus, one serve process", int(total_pages), *best)
        cpu, wall, _ = min(cpu_of([args.engine, "excel", "/nonexistent.pdf", "--output", out])
                           for _ in range(args.repeat))
        print("process start-up alone (refused input): CPU %.3f s" % cpu)


if __name__ == "__main__":
    sys.exit(main())
