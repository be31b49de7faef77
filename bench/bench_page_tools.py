#!/usr/bin/env python3
"""Page editing tools against the qpdf command line (and pikepdf / pypdf when
the Debian packages python3-pikepdf / python3-pypdf are installed).

Generates three inputs:
  text500     500 text pages under a three-level page tree that carries
              MediaBox and Resources (inherited by every page)
  photo50     50 pages, each drawing one 1.2 MB DCT image stream
  streams200  200 pages, each with 40 small content streams

and times, as whole processes run alternately (engine, qpdf, peers, engine,
...), merge (text500 + photo50 + streams200), extract 1-100, delete 1-100,
rotate all by 90 and compress (each input). Reports the median wall time, the
median CPU time (user + system of the child) and, for compress, output
sizes. Ratios are engine / qpdf.

Usage: bench/bench_page_tools.py [path/to/vorlix-engine] [runs] [case filter]
The filter, when given, keeps the cases whose "operation input" text holds it.
With VORLIX_BASELINE_ENGINE set to another engine build, that build runs in
the same alternation as "baseline".
"""
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ENGINE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release", "vorlix-engine")
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 7
ONLY = sys.argv[3] if len(sys.argv) > 3 else ""
PYTHON = "/usr/bin/python3"
# Another build of the engine, run in the same alternation (to compare two
# versions of the engine side by side).
BASELINE = os.environ.get("VORLIX_BASELINE_ENGINE", "")


# --- inputs -----------------------------------------------------------------

class Writer:
    """A minimal PDF writer: numbered objects, then qpdf rewrites the file so
    that every tool reads a clean cross-reference table."""

    def __init__(self):
        self.objects = []

    def reserve(self):
        self.objects.append(None)
        return len(self.objects)

    def set(self, number, body):
        self.objects[number - 1] = body

    def add(self, body):
        number = self.reserve()
        self.set(number, body)
        return number

    def stream(self, data, extra=b"", compress=True):
        if compress:
            data = zlib.compress(data)
            extra = b"/Filter /FlateDecode " + extra
        return self.add(b"<< " + extra + b"/Length %d >>\nstream\n" % len(data) + data + b"\nendstream")

    def save(self, path, root):
        raw = path + ".raw"
        with open(raw, "wb") as out:
            out.write(b"%PDF-1.7\n")
            for number, body in enumerate(self.objects, 1):
                out.write(b"%d 0 obj\n" % number + body + b"\nendobj\n")
            out.write(b"trailer\n<< /Root %d 0 R /Size %d >>\n%%%%EOF\n" % (root, len(self.objects) + 1))
        # qpdf reconstructs the missing cross-reference table; exit 3 means warnings.
        done = subprocess.run(["qpdf", raw, path], capture_output=True)
        if done.returncode not in (0, 3):
            raise RuntimeError(done.stderr.decode())
        os.remove(raw)


def text_content(page, rng):
    lines = [b"BT /F1 10 Tf 12 TL 56 760 Td"]
    for line in range(55):
        words = " ".join(rng.choice(WORDS) for _ in range(12))
        lines.append(b"(%d.%d %s) '" % (page, line, words.encode()))
    lines.append(b"ET")
    return b"\n".join(lines)


WORDS = ("contract party agreement clause payment term notice schedule annex "
         "delivery invoice period obligation liability signature date amount").split()


def make_text500(path):
    rng = random.Random(500)
    w = Writer()
    catalog = w.reserve()
    font = w.add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    root = w.reserve()
    middles = []
    for m in range(10):
        middle = w.reserve()
        leaves = []
        for l in range(5):
            leaf = w.reserve()
            pages = []
            for p in range(10):
                number = m * 50 + l * 10 + p + 1
                content = w.stream(text_content(number, rng))
                pages.append(w.add(b"<< /Type /Page /Parent %d 0 R /Contents %d 0 R >>" % (leaf, content)))
            kids = b" ".join(b"%d 0 R" % k for k in pages)
            w.set(leaf, b"<< /Type /Pages /Parent %d 0 R /Kids [%s] /Count 10 >>" % (middle, kids))
            leaves.append(leaf)
        kids = b" ".join(b"%d 0 R" % k for k in leaves)
        w.set(middle, b"<< /Type /Pages /Parent %d 0 R /Kids [%s] /Count 50 >>" % (root, kids))
        middles.append(middle)
    kids = b" ".join(b"%d 0 R" % k for k in middles)
    w.set(root, b"<< /Type /Pages /Kids [%s] /Count 500 /MediaBox [0 0 612 792] "
                b"/Resources << /Font << /F1 %d 0 R >> >> >>" % (kids, font))
    w.set(catalog, b"<< /Type /Catalog /Pages %d 0 R >>" % root)
    w.save(path, catalog)


def make_photo50(path):
    # Image data is never decoded by any of the tools measured, so random
    # bytes of a photo's size stand in for JPEG data.
    rng = random.Random(50)
    w = Writer()
    catalog = w.reserve()
    root = w.reserve()
    pages = []
    for p in range(50):
        data = rng.randbytes(1_200_000)
        image = w.stream(data, b"/Type /XObject /Subtype /Image /Width 1600 /Height 1200 "
                               b"/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode ",
                         compress=False)
        content = w.stream(b"q 612 0 0 459 0 166 cm /Im0 Do Q")
        pages.append(w.add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                           b"/Resources << /XObject << /Im0 %d 0 R >> >> >>" % (root, content, image)))
    kids = b" ".join(b"%d 0 R" % k for k in pages)
    w.set(root, b"<< /Type /Pages /Kids [%s] /Count 50 >>" % kids)
    w.set(catalog, b"<< /Type /Catalog /Pages %d 0 R >>" % root)
    w.save(path, catalog)


def make_streams200(path):
    rng = random.Random(200)
    w = Writer()
    catalog = w.reserve()
    font = w.add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    root = w.reserve()
    pages = []
    for p in range(200):
        parts = []
        for s in range(40):
            y = 760 - s * 18
            words = " ".join(rng.choice(WORDS) for _ in range(8))
            parts.append(w.stream(b"BT /F1 10 Tf 56 %d Td (%s) Tj ET\n0.5 w 56 %d m 556 %d l S"
                                  % (y, words.encode(), y - 4, y - 4)))
        contents = b" ".join(b"%d 0 R" % c for c in parts)
        pages.append(w.add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents [%s] "
                           b"/Resources << /Font << /F1 %d 0 R >> >> >>" % (root, contents, font)))
    kids = b" ".join(b"%d 0 R" % k for k in pages)
    w.set(root, b"<< /Type /Pages /Kids [%s] /Count 200 >>" % kids)
    w.set(catalog, b"<< /Type /Catalog /Pages %d 0 R >>" % root)
    w.save(path, catalog)


# --- peers ------------------------------------------------------------------

PIKEPDF = r'''
import sys, pikepdf
op, out, args = sys.argv[1], sys.argv[2], sys.argv[3:]
if op == "merge":
    dst = pikepdf.new()
    srcs = [pikepdf.open(a) for a in args]
    for s in srcs: dst.pages.extend(s.pages)
    dst.save(out)
elif op in ("extract", "delete"):
    src = pikepdf.open(args[0]); dst = pikepdf.new()
    pages = list(src.pages)
    dst.pages.extend(pages[:100] if op == "extract" else pages[100:])
    dst.save(out)
elif op == "rotate":
    src = pikepdf.open(args[0])
    for p in src.pages: p.rotate(90, relative=True)
    src.save(out)
elif op == "compress":
    pikepdf.settings.set_flate_compression_level(9)
    src = pikepdf.open(args[0])
    for p in src.pages: p.contents_coalesce()
    src.save(out, compress_streams=True, object_stream_mode=pikepdf.ObjectStreamMode.generate,
             recompress_flate=True)
'''

PYPDF = r'''
import sys, pypdf
op, out, args = sys.argv[1], sys.argv[2], sys.argv[3:]
w = pypdf.PdfWriter()
if op == "merge":
    for a in args:
        for p in pypdf.PdfReader(a).pages: w.add_page(p)
elif op in ("extract", "delete"):
    pages = pypdf.PdfReader(args[0]).pages
    for i in (range(100) if op == "extract" else range(100, len(pages))): w.add_page(pages[i])
elif op == "rotate":
    for p in pypdf.PdfReader(args[0]).pages: w.add_page(p).rotate(90)
elif op == "compress":
    for p in pypdf.PdfReader(args[0]).pages:
        page = w.add_page(p); page.compress_content_streams()
with open(out, "wb") as f: w.write(f)
'''


def available(module):
    return subprocess.run([PYTHON, "-c", "import " + module], capture_output=True).returncode == 0


def commands(op, inputs, folder):
    """argv per tool for one operation; every tool writes its own file."""
    out = {name: os.path.join(folder, f"{op}-{name}.pdf") for name in ("engine", "qpdf", "pikepdf", "pypdf")}
    main = inputs[0]
    if op == "merge":
        engine = [ENGINE, "merge", *inputs, "--output", out["engine"]]
        qpdf = ["qpdf", "--empty", "--pages", *inputs, "--", out["qpdf"]]
    elif op == "extract":
        engine = [ENGINE, "extract", main, "--pages", "1-100", "--output", out["engine"]]
        qpdf = ["qpdf", "--empty", "--pages", main, "1-100", "--", out["qpdf"]]
    elif op == "delete":
        engine = [ENGINE, "delete", main, "--pages", "1-100", "--output", out["engine"]]
        qpdf = ["qpdf", "--empty", "--pages", main, "101-z", "--", out["qpdf"]]
    elif op == "rotate":
        engine = [ENGINE, "rotate", main, "--degrees", "90", "--output", out["engine"]]
        qpdf = ["qpdf", main, "--rotate=+90", out["qpdf"]]
    else:
        engine = [ENGINE, "compress", main, "--output", out["engine"]]
        qpdf = ["qpdf", "--coalesce-contents", "--compress-streams=y", "--object-streams=generate",
                "--recompress-flate", "--compression-level=9", main, out["qpdf"]]
    tools = {"engine": engine, "qpdf": qpdf}
    if BASELINE:
        out["baseline"] = os.path.join(folder, f"{op}-baseline.pdf")
        tools["baseline"] = [BASELINE] + engine[1:-1] + [out["baseline"]]
    if available("pikepdf"):
        tools["pikepdf"] = [PYTHON, "-c", PIKEPDF, op, out["pikepdf"], *inputs]
    if available("pypdf"):
        tools["pypdf"] = [PYTHON, "-c", PYPDF, op, out["pypdf"], *inputs]
    return tools, out


def run_once(argv):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode not in (0, 3):  # qpdf exits 3 after warnings
        raise RuntimeError(f"{argv[:3]} failed: {done.stderr.decode()[:300]}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def main():
    folder = tempfile.mkdtemp(prefix="vorlix-bench-pages-")
    try:
        text500 = os.path.join(folder, "text500.pdf")
        photo50 = os.path.join(folder, "photo50.pdf")
        streams200 = os.path.join(folder, "streams200.pdf")
        make_text500(text500)
        make_photo50(photo50)
        make_streams200(streams200)
        for path in (text500, photo50, streams200):
            print(f"{os.path.basename(path)}: {os.path.getsize(path):,} bytes")
        cases = [
            ("merge", "text500+photo50+streams200", [text500, photo50, streams200]),
            ("extract", "text500 1-100", [text500]),
            ("delete", "text500 1-100", [text500]),
            ("rotate", "text500", [text500]),
            ("rotate", "photo50", [photo50]),
            ("compress", "text500", [text500]),
            ("compress", "photo50", [photo50]),
            ("compress", "streams200", [streams200]),
        ]
        print(f"\nmedians of {RUNS} runs, whole processes, run alternately")
        print("| operation | input | tool | wall ms | cpu ms | wall ratio | cpu ratio | output bytes |")
        print("|---|---|---|---|---|---|---|---|")
        for op, label, inputs in cases:
            if ONLY not in f"{op} {label}":
                continue
            tools, out = commands(op, inputs, folder)
            samples = {name: ([], []) for name in tools}
            for _ in range(RUNS):
                for name, argv in tools.items():
                    wall, cpu = run_once(argv)
                    samples[name][0].append(wall)
                    samples[name][1].append(cpu)
            base_wall = statistics.median(samples["qpdf"][0])
            base_cpu = statistics.median(samples["qpdf"][1])
            for name in tools:
                wall = statistics.median(samples[name][0])
                cpu = statistics.median(samples[name][1])
                size = os.path.getsize(out[name])
                print(f"| {op} | {label} | {name} | {wall * 1000:.0f} | {cpu * 1000:.0f} | "
                      f"{wall / base_wall:.2f} | {cpu / base_cpu:.2f} | {size:,} |")
            sys.stdout.flush()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
