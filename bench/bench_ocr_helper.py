#!/usr/bin/python3
"""OCR helper against tesseract on a generated page set of known text.

    bash bench/setup-ocr-bench            # once: tesseract, its English and OSD data, numpy
    /usr/bin/python3 bench/bench_ocr_helper.py [--build build/release] [--runs 3] [--only KIND]
                                               [--more]

Pages (US Letter, English words, numbers and punctuation), by kind:
  clean     Helvetica 11 pt, Times 12 pt, Courier 10 pt, one column
  columns   a heading across the page over two columns (Times 10, Helvetica 9)
  scan      9 pt print rasterised at 200 dpi, turned by about a degree, blurred,
            lower in contrast, grainy and specked: an image-only page
  colour    dark coloured text on tinted backgrounds
  turned    the page content upside down, and sideways both ways
  more      (with --more) Helvetica 10, Times 11 and 9, Courier 10 and 12 pt,
            other lines and harder words: doubled letters, clauses numbered
            (ii) and (iii), stops after words, zeros beside a capital O

The helper reads each PDF (one process per page, model load and rendering
included, as the engine runs it). Tesseract reads the page as an image: vector
pages rendered by the same libpdfium.so at the helper's scale (216 pixels per
inch), image pages as their own 200 dpi image; "-l eng", OMP_THREAD_LIMIT=1
(its OpenMP workers spin against each other on a loaded machine), default
page segmentation, and "--psm 1" (orientation detection) on turned pages.

Per page and engine: median wall and CPU seconds (user + system of the
process), character accuracy (1 - edit distance / reference length, white
space left out) and word accuracy (1 - word-level edit distance / reference
words, words split at white space).
"""

import argparse
import ctypes
import json
import math
import os
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

import numpy as np

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MODELS = os.path.join(TOP, "third_party", "ocr-test-models")
DET = os.path.join(MODELS, "ch_PP-OCRv4_det_infer.onnx")
REC = os.path.join(MODELS, "ch_PP-OCRv4_rec_infer.onnx")
DICT = os.path.join(MODELS, "ppocr_keys_v1.txt")
RENDER_SCALE = 3.0
SCAN_DPI = 200
W, H = 612, 792

WORDS = (
    "the of and to in is that for it as was with be by on not he this are or his from at which "
    "but have an they you were her she there been one all we their has would when if so no more "
    "report invoice customer delivery amount balance quarter revenue account payment order "
    "shipment warehouse contract clause section page total net gross tax rate period schedule "
    "January March June October 2026 2025 14 27 365 1,250.75 4,815 97.5% 12.5% (see note) "
    "item-42 INV-20931 No. Ltd. Street, London; Paris: Berlin? Madrid!"
).split()


# Words for the `more` pages: doubled letters, numbered clauses in Roman
# figures, stops after words, zeros and capital O.
MORE_WORDS = WORDS + (
    "(i) (ii) (iii) (iv) (vi) (vii) (viii) skiing Hawaii committee little letter staff coffee "
    "office agreement shall will all success process address access annual settle attention "
    "Oct. 0.5 100 2030 10:30 O'Neil Otto Ohio Oslo; Tokyo: Fiji; item; see; note: join just"
).split()


def page_lines(seed, width, count, words=WORDS):
    rng = random.Random(seed)
    lines = []
    for _ in range(count):
        line = ""
        while True:
            word = rng.choice(words)
            if len(line) + 1 + len(word) > width:
                break
            line = word if not line else line + " " + word
        lines.append(line)
    return lines


def pdf_escape(text):
    return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def text_block(font, size, leading, x, y, lines, colour="0 g"):
    """Content that shows `lines` from the baseline (x, y) down."""
    body = "".join("(%s) Tj T*\n" % pdf_escape(line) for line in lines)
    return "%s BT /%s %g Tf %g %g Td %g TL\n%sET\n" % (colour, font, size, x, y, leading, body)


FONTS = {"F1": "Helvetica", "F2": "Times-Roman", "F3": "Courier", "F4": "Helvetica-Bold"}


def write_pdf(path, content, width=W, height=H, image=None):
    """A one-page PDF: the standard fonts F1 to F4, or one 8-bit grey image
    (numpy array) over the whole page."""
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    ]
    if image is None:
        fonts = " ".join("/%s %d 0 R" % (name, 5 + i) for i, name in enumerate(FONTS))
        resources = "<< /Font << %s >> >>" % fonts
    else:
        resources = "<< /XObject << /Im1 5 0 R >> >>"
        content = "q %g 0 0 %g 0 0 cm /Im1 Do Q\n" % (width, height)
    objects.append(("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %g %g] /Resources %s "
                    "/Contents 4 0 R >>" % (width, height, resources)).encode())
    data = content.encode("latin-1")
    objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(data), data))
    if image is None:
        for base in FONTS.values():
            objects.append(("<< /Type /Font /Subtype /Type1 /BaseFont /%s "
                            "/Encoding /WinAnsiEncoding >>" % base).encode())
    else:
        pixels = zlib.compress(np.ascontiguousarray(image, dtype=np.uint8).tobytes(), 6)
        objects.append(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d "
                       b"/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode "
                       b"/Length %d >>\nstream\n%s\nendstream"
                       % (image.shape[1], image.shape[0], len(pixels), pixels))
    out = b"%PDF-1.4\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(path, "wb") as handle:
        handle.write(out)


class Pdfium:
    def __init__(self, library):
        self.lib = ctypes.CDLL(library)
        lib = self.lib
        lib.FPDF_LoadDocument.restype = ctypes.c_void_p
        lib.FPDF_LoadDocument.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        lib.FPDF_LoadPage.restype = ctypes.c_void_p
        lib.FPDF_LoadPage.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.FPDF_GetPageWidthF.restype = ctypes.c_float
        lib.FPDF_GetPageWidthF.argtypes = [ctypes.c_void_p]
        lib.FPDF_GetPageHeightF.restype = ctypes.c_float
        lib.FPDF_GetPageHeightF.argtypes = [ctypes.c_void_p]
        lib.FPDFBitmap_Create.restype = ctypes.c_void_p
        lib.FPDFBitmap_Create.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int]
        lib.FPDFBitmap_FillRect.argtypes = [ctypes.c_void_p] + [ctypes.c_int] * 4 + [ctypes.c_ulong]
        lib.FPDF_RenderPageBitmap.argtypes = [ctypes.c_void_p, ctypes.c_void_p] + [ctypes.c_int] * 6
        lib.FPDFBitmap_GetBuffer.restype = ctypes.c_void_p
        lib.FPDFBitmap_GetBuffer.argtypes = [ctypes.c_void_p]
        lib.FPDFBitmap_GetStride.argtypes = [ctypes.c_void_p]
        for name in ("FPDFBitmap_Destroy", "FPDF_ClosePage", "FPDF_CloseDocument"):
            getattr(lib, name).argtypes = [ctypes.c_void_p]
        lib.FPDF_InitLibrary()

    def render(self, pdf, scale):
        """Page 1 as the helper renders it (white background, annotations): BGR array."""
        lib = self.lib
        document = lib.FPDF_LoadDocument(pdf.encode(), None)
        page = lib.FPDF_LoadPage(document, 0)
        width = round(lib.FPDF_GetPageWidthF(page) * scale)
        height = round(lib.FPDF_GetPageHeightF(page) * scale)
        bitmap = lib.FPDFBitmap_Create(width, height, 0)
        lib.FPDFBitmap_FillRect(bitmap, 0, 0, width, height, 0xFFFFFFFF)
        lib.FPDF_RenderPageBitmap(bitmap, page, 0, 0, width, height, 0, 0x01)
        stride = lib.FPDFBitmap_GetStride(bitmap)
        data = ctypes.string_at(lib.FPDFBitmap_GetBuffer(bitmap), stride * height)
        pixels = np.frombuffer(data, np.uint8).reshape(height, stride)[:, : width * 4]
        bgr = pixels.reshape(height, width, 4)[:, :, :3].copy()
        lib.FPDFBitmap_Destroy(bitmap)
        lib.FPDF_ClosePage(page)
        lib.FPDF_CloseDocument(document)
        return bgr


def write_ppm(path, bgr):
    height, width = bgr.shape[:2]
    with open(path, "wb") as handle:
        handle.write(b"P6\n%d %d\n255\n" % (width, height))
        handle.write(np.ascontiguousarray(bgr[:, :, ::-1]).tobytes())


def write_pgm(path, grey):
    height, width = grey.shape
    with open(path, "wb") as handle:
        handle.write(b"P5\n%d %d\n255\n" % (width, height))
        handle.write(np.ascontiguousarray(grey).tobytes())


def degrade(grey, seed):
    """Scan-like: blurred, paper grey-white, ink dark grey, grain and specks."""
    rng = np.random.default_rng(seed)
    image = grey.astype(np.float32)
    padded = np.pad(image, 1, mode="edge")
    blurred = sum(padded[1 + dy : 1 + dy + image.shape[0], 1 + dx : 1 + dx + image.shape[1]] * w
                  for dy, dx, w in [(0, 0, 0.36), (-1, 0, 0.12), (1, 0, 0.12), (0, -1, 0.12),
                                    (0, 1, 0.12), (-1, -1, 0.04), (-1, 1, 0.04), (1, -1, 0.04),
                                    (1, 1, 0.04)])
    image = blurred * ((215.0 - 55.0) / 255.0) + 55.0
    image += rng.normal(0.0, 12.0, image.shape)
    for _ in range(image.size // 4000):
        y, x = rng.integers(0, image.shape[0]), rng.integers(0, image.shape[1])
        image[y : y + 2, x : x + 2] = rng.uniform(40, 120)
    return np.clip(image, 0, 255).astype(np.uint8)


def rotated(content, angle, width=W, height=H):
    """The content turned by `angle` degrees about the page centre."""
    a = math.radians(angle)
    c, s = math.cos(a), math.sin(a)
    cx, cy = width / 2, height / 2
    return "q %.6f %.6f %.6f %.6f %.4f %.4f cm\n%sQ\n" % (
        c, s, -s, c, cx - c * cx + s * cy, cy - s * cx - c * cy, content)


def make_pages(work, pdfium, more=False):
    """Yields (kind, label, pdf, tesseract image, tesseract dpi, reference text)."""
    pages = []

    def add(kind, label, content, lines, image=None, width=W, height=H):
        name = os.path.join(work, "p%02d" % (len(pages) + 1))
        pdf = name + ".pdf"
        write_pdf(pdf, content, width, height, image)
        if image is None:
            peer, dpi = name + ".ppm", int(72 * RENDER_SCALE)
            write_ppm(peer, pdfium.render(pdf, RENDER_SCALE))
        else:
            peer, dpi = name + ".pgm", SCAN_DPI
            write_pgm(peer, image)
        pages.append((kind, label, pdf, peer, dpi, "\n".join(lines)))

    for seed, (font, base, size, leading, chars, count) in enumerate(
            [("F1", "Helvetica", 11, 16, 88, 40), ("F2", "Times", 12, 17, 92, 38),
             ("F3", "Courier", 10, 15, 84, 44)], 1):
        lines = page_lines(seed, chars, count)
        add("clean", "%s %d pt" % (base, size),
            text_block(font, size, leading, 36, H - 40 - size, lines), lines)

    for seed, (font, base, size, leading, chars, count) in enumerate(
            [("F2", "Times", 10, 13, 50, 46), ("F1", "Helvetica", 9, 12, 52, 50)], 10):
        heading = "Quarterly notes on orders and deliveries %d" % seed
        left, right = page_lines(seed, chars, count), page_lines(seed + 50, chars, count - 3)
        top = H - 90 - size
        content = (text_block("F4", 16, 20, 36, H - 60, [heading])
                   + text_block(font, size, leading, 36, top, left)
                   + text_block(font, size, leading, 36 + 270 + 0, top, right))
        add("columns", "2 columns, %s %d pt" % (base, size), content, [heading] + left + right)

    for seed, angle in [(20, 0.8), (21, -1.2)]:
        lines = page_lines(seed, 112, 52)
        content = rotated(text_block("F1", 9, 13, 40, H - 48, lines), angle)
        write_pdf(os.path.join(work, "scan-source.pdf"), content)
        grey = pdfium.render(os.path.join(work, "scan-source.pdf"), SCAN_DPI / 72.0)[:, :, 1]
        add("scan", "9 pt, 200 dpi scan, %+.1f deg" % angle, "", lines, image=degrade(grey, seed))

    for seed, (background, ink) in enumerate(
            [("1 0.92 0.75", "0.10 0.15 0.45"), ("0.80 0.88 0.97", "0.35 0.12 0.10")], 30):
        lines = page_lines(seed, 84, 38)
        content = ("%s rg 0 0 %d %d re f\n" % (background, W, H)
                   + "0.95 0.95 0.88 rg 30 %d 552 110 re f\n" % (H - 160)
                   + text_block("F1", 11, 17, 36, H - 44 - 11, lines, "%s rg" % ink))
        add("colour", "tinted, Helvetica 11 pt", content, lines)

    for seed, (label, angle, width, height) in enumerate(
            [("upside down", 180, W, H), ("sideways, 90 deg", 90, H, W),
             ("sideways, 270 deg", -90, H, W)], 40):
        lines = page_lines(seed, 88, 40)
        content = text_block("F1", 11, 16, 36, H - 40 - 11, lines)
        # Turn the upright Letter content onto a page of the turned size.
        a = math.radians(angle)
        c, s = round(math.cos(a)), round(math.sin(a))
        tx = {180: W, 90: H, -90: 0}[angle]
        ty = {180: H, 90: 0, -90: W}[angle]
        content = "q %d %d %d %d %d %d cm\n%sQ\n" % (c, s, -s, c, tx, ty, content)
        add("turned", "Helvetica 11 pt, " + label, content, lines, width=width, height=height)

    if more:
        for seed, (font, base, size, chars, count) in enumerate(
                [("F1", "Helvetica", 10, 96, 44), ("F2", "Times", 11, 100, 40),
                 ("F3", "Courier", 10, 84, 44), ("F3", "Courier", 12, 70, 38),
                 ("F2", "Times", 9, 118, 50)], 60):
            lines = page_lines(seed, chars, count, MORE_WORDS)
            add("more", "%s %d pt" % (base, size),
                text_block(font, size, size * 1.4, 36, H - 40 - size, lines), lines)
    return pages


def edit_distance(a, b):
    previous = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        current = [i] + [0] * len(b)
        for j, cb in enumerate(b, 1):
            current[j] = min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (ca != cb))
        previous = current
    return previous[len(b)]


def char_accuracy(reference, recognised):
    a, b = "".join(reference.split()), "".join(recognised.split())
    return max(0.0, 1.0 - edit_distance(a, b) / len(a)) if a else float(not b)


def word_accuracy(reference, recognised):
    a, b = reference.split(), recognised.split()
    return max(0.0, 1.0 - edit_distance(a, b) / len(a)) if a else float(not b)


def timed(argv, env=None):
    """Runs argv; returns (wall seconds, CPU seconds, stdout, stderr)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False, env=env)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit("%s failed: %s" % (argv[0], done.stderr.decode(errors="replace")))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, done.stdout, done.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(TOP, "build", "release"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--only", help="read only pages of this kind")
    parser.add_argument("--no-tesseract", action="store_true", help="read with the helper only")
    parser.add_argument("--show", action="store_true", help="print the texts that differ")
    parser.add_argument("--keep", help="write the generated pages into this folder and keep them")
    parser.add_argument("--more", action="store_true",
                        help="add five clean pages of harder words (kind `more`)")
    options = parser.parse_args()
    helper = os.path.join(options.build, "ocr_helper", "vorlix-ocr-helper")
    for needed in (helper, DET, REC, DICT, "/usr/bin/tesseract"):
        if not os.path.exists(needed):
            sys.exit("missing %s (build the helper, run scripts/setup and bench/setup-ocr-bench)" % needed)
    pdfium = Pdfium(os.path.join(os.path.dirname(helper), "libpdfium.so"))
    tess_env = dict(os.environ, OMP_THREAD_LIMIT="1")

    rows = []
    print("load average before: %.2f %.2f %.2f" % os.getloadavg(), file=sys.stderr)
    with tempfile.TemporaryDirectory() as scratch:
        work = scratch
        if options.keep:
            os.makedirs(options.keep, exist_ok=True)
            work = options.keep
        for kind, label, pdf, peer, dpi, reference in make_pages(work, pdfium, options.more):
            if options.only and kind != options.only:
                continue
            runs = {"helper": [], "tesseract": []}
            texts = {}
            for _ in range(options.runs):
                text_path = pdf + ".txt"
                wall, cpu, out, _ = timed([helper, "ocr", pdf, "--page", "1", "--det-model", DET,
                                           "--rec-model", REC, "--dict-path", DICT,
                                           "--output", text_path, "--timings"])
                payload = json.loads(out)
                with open(text_path, encoding="utf-8") as handle:
                    texts["helper"] = handle.read()
                runs["helper"].append((wall, cpu, payload["lineCount"]))
                if options.no_tesseract:
                    continue
                argv = ["/usr/bin/tesseract", peer, "stdout", "-l", "eng", "--dpi", str(dpi)]
                if kind == "turned":
                    argv += ["--psm", "1"]
                wall, cpu, out, _ = timed(argv, tess_env)
                texts["tesseract"] = out.decode("utf-8", "replace")
                runs["tesseract"].append((wall, cpu, None))
            for engine, engine_runs in runs.items():
                if not engine_runs:
                    continue
                text = texts[engine]
                rows.append((kind, label, engine, statistics.median(r[0] for r in engine_runs),
                             statistics.median(r[1] for r in engine_runs),
                             char_accuracy(reference, text), word_accuracy(reference, text)))
                print("| %s | %s | %s | %.2f | %.2f | %.2f%% | %.2f%% |" % (rows[-1][:5] + (
                    100 * rows[-1][5], 100 * rows[-1][6])), file=sys.stderr)
                if options.show and text.split() != reference.split():
                    ref_lines, got_lines = reference.splitlines(), text.splitlines()
                    for i in range(max(len(ref_lines), len(got_lines))):
                        r = ref_lines[i] if i < len(ref_lines) else ""
                        g = got_lines[i] if i < len(got_lines) else ""
                        if r.split() != g.split():
                            print("   ref %2d: %s\n   got %2d: %s" % (i + 1, r, i + 1, g),
                                  file=sys.stderr)
    print("load average after: %.2f %.2f %.2f" % os.getloadavg(), file=sys.stderr)

    print("| kind | page | engine | wall s/page | CPU s/page | characters | words |")
    print("|---|---|---|---|---|---|---|")
    for kind, label, engine, wall, cpu, chars, words in rows:
        print("| %s | %s | %s | %.2f | %.2f | %.2f%% | %.2f%% |" % (
            kind, label, engine, wall, cpu, 100 * chars, 100 * words))
    by_kind = {}
    for kind, _, engine, wall, cpu, chars, words in rows:
        by_kind.setdefault((kind, engine), []).append((wall, cpu, chars, words))
    print("\n| kind | engine | wall s/page | CPU s/page | characters | words | wall ratio |")
    print("|---|---|---|---|---|---|---|")
    for (kind, engine), values in by_kind.items():
        mean = [statistics.mean(v[i] for v in values) for i in range(4)]
        peer = by_kind.get((kind, "tesseract"))
        ratio = ("%.2f" % (mean[0] / statistics.mean(v[0] for v in peer))
                 if engine == "helper" and peer else "")
        print("| %s | %s | %.2f | %.2f | %.2f%% | %.2f%% | %s |" % (
            kind, engine, mean[0], mean[1], 100 * mean[2], 100 * mean[3], ratio))


if __name__ == "__main__":
    main()
