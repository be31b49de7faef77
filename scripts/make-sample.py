#!/usr/bin/env python3
"""Writes samples/sample.pdf: a two-page Letter document with a heading, a
small ruled table on page 1 and plain text on page 2. The file is committed;
run this again only to change it."""
import pathlib
import zlib

ROWS = [["Item", "Quantity", "Price"], ["Paper, A4", "2", "9.50"], ["Stapler", "1", "12.00"]]


def table_page():
    ops = ["0.8 w", "BT /F1 18 Tf 72 720 Td (Sample order) Tj ET"]
    left, top, widths, height = 72.0, 680.0, [200.0, 100.0, 100.0], 24.0
    xs = [left]
    for w in widths:
        xs.append(xs[-1] + w)
    bottom = top - height * len(ROWS)
    for r in range(len(ROWS) + 1):
        y = top - r * height
        ops.append(f"{xs[0]} {y} m {xs[-1]} {y} l S")
    for x in xs:
        ops.append(f"{x} {top} m {x} {bottom} l S")
    for r, row in enumerate(ROWS):
        for c, cell in enumerate(row):
            ops.append(f"BT /F1 11 Tf {xs[c] + 6} {top - (r + 1) * height + 8} Td ({cell}) Tj ET")
    return "\n".join(ops) + "\n"


def text_page():
    return "BT /F1 12 Tf 72 720 Td (This second page holds text only.) Tj ET\n"


def build():
    objects = []

    def add(body):
        objects.append(body)
        return len(objects)

    font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    pages_id = len(objects) + 1 + 4  # filled below
    kids = []
    streams = [table_page(), text_page()]
    page_ids = []
    objects.append(None)  # Pages placeholder
    pages_index = len(objects)
    for content in streams:
        data = zlib.compress(content.encode("ascii"), 9)
        stream = add(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream")
        page = add(
            b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
            b"/Resources << /Font << /F1 %d 0 R >> >> >>" % (pages_index, stream, font)
        )
        page_ids.append(page)
    objects[pages_index - 1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % p for p in page_ids), len(page_ids))
    catalog = add(b"<< /Type /Catalog /Pages %d 0 R >>" % pages_index)
    info = add(b"<< /Title (Sample order) /Producer (make-sample.py) >>")

    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root %d 0 R /Info %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, catalog, info, xref)
    return bytes(out)


if __name__ == "__main__":
    target = pathlib.Path(__file__).resolve().parent.parent / "samples" / "sample.pdf"
    target.write_bytes(build())
    print(target)
