#!/usr/bin/env python3
"""OCR helper against tesseract on the same rendered pages.

    bash bench/setup-ocr-bench            # once: tesseract-ocr, tesseract-ocr-eng
    python3 bench/bench_ocr_helper.py [--build build/release] [--runs 3]

Makes Letter pages of known English text (Helvetica 11 pt, Times 12 pt,
Courier 10 pt, and a small-print Helvetica 9 pt page), renders each with the
same libpdfium.so at the helper's own scale (216 pixels per inch), and reads
every page with the helper (given the PDF; it renders the page itself, model
load included, one process per page as the engine runs it) and with
tesseract (given the rendered image, "-l eng", one process per page).
Reports per page and engine: median wall seconds, median CPU seconds
(user + system of the process), character accuracy ignoring white space,
character accuracy with word spaces (runs of white space read as one), and
for the helper the share of its own total spent loading the two models.
"""

import argparse
import ctypes
import json
import os
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MODELS = os.path.join(TOP, "third_party", "ocr-test-models")
DET = os.path.join(MODELS, "ch_PP-OCRv4_det_infer.onnx")
REC = os.path.join(MODELS, "ch_PP-OCRv4_rec_infer.onnx")
DICT = os.path.join(MODELS, "ppocr_keys_v1.txt")
RENDER_SCALE = 3.0

WORDS = (
    "the of and to in is that for it as was with be by on not he this are or his from at which "
    "but have an they you were her she there been one all we their has would when if so no more "
    "report invoice customer delivery amount balance quarter revenue account payment order "
    "shipment warehouse contract clause section page total net gross tax rate period schedule "
    "January March June October 2026 2025 14 27 365 1,250.75 4,815 97.5% 12.5% (see note) "
    "item-42 INV-20931 No. Ltd. Street, London; Paris: Berlin? Madrid!"
).split()

PAGES = [
    # (font, size, leading, characters per line, lines)
    ("Helvetica", 11, 16, 88, 40),
    ("Times-Roman", 12, 17, 92, 38),
    ("Courier", 10, 15, 84, 44),
    ("Helvetica", 9, 13, 108, 50),
]


def page_lines(seed, width, count):
    rng = random.Random(seed)
    lines = []
    for _ in range(count):
        line = ""
        while True:
            word = rng.choice(WORDS)
            if len(line) + 1 + len(word) > width:
                break
            line = word if not line else line + " " + word
        lines.append(line)
    return lines


def pdf_escape(text):
    return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def write_pdf(path, font, size, leading, lines):
    content = "BT /F1 %d Tf 36 %d Td %d TL\n" % (size, 792 - 40 - size, leading)
    content += "".join("(%s) Tj T*\n" % pdf_escape(line) for line in lines) + "ET\n"
    objects = [
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
        "/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        "<< /Length %d >>\nstream\n%sendstream" % (len(content), content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /%s >>" % font,
    ]
    out = "%PDF-1.4\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += "%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += "xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += "".join("%010d 00000 n \n" % offset for offset in offsets)
    out += "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(path, "w", encoding="latin-1") as handle:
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

    def render_pgm(self, pdf, pgm, scale):
        """Renders page 1 as the helper does (white background, annotations) to a PGM file."""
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
        grey = bytearray(width * height)
        for y in range(height):
            row = data[y * stride : y * stride + width * 4]
            grey[y * width : (y + 1) * width] = row[1::4]  # green channel of BGRx
        with open(pgm, "wb") as handle:
            handle.write(b"P5\n%d %d\n255\n" % (width, height))
            handle.write(grey)
        lib.FPDFBitmap_Destroy(bitmap)
        lib.FPDF_ClosePage(page)
        lib.FPDF_CloseDocument(document)


def accuracy(reference, recognised, spaces=False):
    joiner = " " if spaces else ""
    a = joiner.join(reference.split())
    b = joiner.join(recognised.split())
    if not a:
        return 1.0 if not b else 0.0
    previous = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        current = [i] + [0] * len(b)
        for j, cb in enumerate(b, 1):
            current[j] = min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (ca != cb))
        previous = current
    return max(0.0, 1.0 - previous[len(b)] / len(a))


def timed(argv):
    """Runs argv; returns (wall seconds, CPU seconds, stdout)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit("%s failed: %s" % (argv[0], done.stderr.decode(errors="replace")))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, done.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(TOP, "build", "release"))
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    helper = os.path.join(options.build, "ocr_helper", "vorlix-ocr-helper")
    for needed in (helper, DET, REC, DICT, "/usr/bin/tesseract"):
        if not os.path.exists(needed):
            sys.exit("missing %s (build the helper, run scripts/setup and bench/setup-ocr-bench)" % needed)
    pdfium = Pdfium(os.path.join(os.path.dirname(helper), "libpdfium.so"))

    rows = []
    with tempfile.TemporaryDirectory() as work:
        for number, (font, size, leading, width, count) in enumerate(PAGES, 1):
            lines = page_lines(number, width, count)
            reference = "\n".join(lines)
            pdf = os.path.join(work, "page%d.pdf" % number)
            pgm = os.path.join(work, "page%d.pgm" % number)
            write_pdf(pdf, font, size, leading, lines)
            pdfium.render_pgm(pdf, pgm, RENDER_SCALE)
            label = "%s %d pt, %d lines" % (font, size, count)
            helper_runs, tess_runs = [], []
            for _ in range(options.runs):
                text_path = os.path.join(work, "page%d.txt" % number)
                wall, cpu, out = timed([helper, "ocr", pdf, "--page", "1", "--det-model", DET,
                                        "--rec-model", REC, "--dict-path", DICT,
                                        "--output", text_path])
                payload = json.loads(out)
                with open(text_path, encoding="utf-8") as handle:
                    text = handle.read()
                helper_runs.append((wall, cpu, payload["seconds"]["load"] / payload["seconds"]["total"],
                                    accuracy(reference, text), payload["lineCount"],
                                    accuracy(reference, text, spaces=True)))
                wall, cpu, out = timed(["/usr/bin/tesseract", pgm, "stdout", "-l", "eng",
                                        "--dpi", str(int(72 * RENDER_SCALE))])
                tess_text = out.decode("utf-8", "replace")
                tess_runs.append((wall, cpu, accuracy(reference, tess_text), None,
                                  accuracy(reference, tess_text, spaces=True)))
            rows.append((label, count, helper_runs, tess_runs))

    print("| page | engine | wall s/page | CPU s/page | accuracy | with spaces | model load share | lines |")
    print("|---|---|---|---|---|---|---|---|")
    for label, count, helper_runs, tess_runs in rows:
        med = lambda runs, i: statistics.median(run[i] for run in runs)
        print("| %s | helper | %.2f | %.2f | %.2f%% | %.2f%% | %.0f%% | %d of %d |" % (
            label, med(helper_runs, 0), med(helper_runs, 1), 100 * med(helper_runs, 3),
            100 * med(helper_runs, 5), 100 * med(helper_runs, 2), helper_runs[0][4], count))
        print("| %s | tesseract | %.2f | %.2f | %.2f%% | %.2f%% | | |" % (
            label, med(tess_runs, 0), med(tess_runs, 1), 100 * med(tess_runs, 2),
            100 * med(tess_runs, 4)))


if __name__ == "__main__":
    main()
