#!/usr/bin/env python3
"""Writes "Ferrowall Acknowledgments.pdf", the document the configuration app's About window opens.

It lists the open-source libraries the configuration app is built with here (the ones it links, as the
build's link line and `ldd` of the program show them) with their licences. The PDF is plain: one or more
A4 pages of uncompressed text in a standard font, so that it needs no library and its words can be read
back (the app's window test looks for the libraries' names in it).

Run it again when the app links another library, and commit the result:
    tools/acknowledgments/make_acknowledgments_pdf.py "configuration/Resources/Ferrowall Acknowledgments.pdf"
"""

import sys

TITLE = "Ferrowall Acknowledgments"
INTRODUCTION = [
    "Ferrowall Configuration is built with the following open-source software.",
    "We thank their authors. Each is used under the licence named here; the full",
    "licence texts come with the Debian packages named in brackets.",
]
LIBRARIES = [
    ("Qt 6: Core, GUI, Widgets, SVG, Network, D-Bus, Multimedia",
     "GNU LGPL 3.0. The Qt Company and contributors. [qt6-base, qt6-svg, qt6-multimedia]"),
    ("Qt WebEngine and Qt WebChannel (with Chromium)",
     "GNU LGPL 3.0; Chromium under BSD-style licences. [qt6-webengine, qt6-webchannel]"),
    ("libplist", "GNU LGPL 2.1 or later. The libimobiledevice project. [libplist]"),
    ("OpenSSL 3", "Apache License 2.0. The OpenSSL Project Authors. [libssl3]"),
    ("libarchive", "BSD 2-Clause licence. Tim Kientzle and contributors. [libarchive13]"),
    ("ICU", "Unicode License V3. Unicode, Inc. and others. [libicu72]"),
    ("Xlib, libXi, libXext", "MIT/X11 licence. The X.Org Foundation. [libx11-6, libxi6, libxext6]"),
    ("Adwaita icon theme (where the desktop has no icon theme)",
     "GNU LGPL 3.0 or CC BY-SA 3.0. The GNOME Project. [adwaita-icon-theme]"),
]

PAGE_WIDTH, PAGE_HEIGHT = 595, 842  # A4 in points
MARGIN = 56
LINES_PER_PAGE = 44


def escape(text):
    # PDF literal strings: backslash and parentheses are escaped; the text is Latin-1 (WinAnsi) only.
    text.encode("cp1252")
    return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def lines():
    """(font size, bold, text) per line."""
    out = [(18, True, TITLE), (11, False, "")]
    out += [(11, False, line) for line in INTRODUCTION]
    for name, licence in LIBRARIES:
        out += [(11, False, ""), (11, True, name), (11, False, "    " + licence)]
    return out


def page_stream(page_lines):
    ops = ["BT", "14 TL", "%d %d Td" % (MARGIN, PAGE_HEIGHT - MARGIN)]
    for size, bold, text in page_lines:
        ops.append("/%s %d Tf" % ("F2" if bold else "F1", size))
        ops.append("(%s) Tj T*" % escape(text))
    ops.append("ET")
    return ("\n".join(ops) + "\n").encode("cp1252")


def build():
    all_lines = lines()
    pages = [all_lines[i:i + LINES_PER_PAGE] for i in range(0, len(all_lines), LINES_PER_PAGE)]
    # Objects: 1 catalog, 2 page tree, 3 and 4 fonts, then a page and its content per page, then the info.
    objects = {}
    page_ids = []
    next_id = 5
    for page in pages:
        page_id, content_id = next_id, next_id + 1
        next_id += 2
        page_ids.append(page_id)
        stream = page_stream(page)
        objects[page_id] = (
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> "
            "/Contents %d 0 R >>" % (PAGE_WIDTH, PAGE_HEIGHT, content_id)).encode()
        objects[content_id] = b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"endstream"
    info_id = next_id
    objects[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objects[2] = ("<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % p for p in page_ids), len(page_ids))).encode()
    objects[3] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
    objects[4] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>"
    objects[info_id] = ("<< /Title (%s) /Producer (make_acknowledgments_pdf.py) >>" % escape(TITLE)).encode()

    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    xref = len(out)
    count = max(objects) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % count
    for number in range(1, count):
        out += b"%010d 00000 n \n" % offsets[number]
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (count, info_id, xref)
    return bytes(out), offsets


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    data, offsets = build()
    # The cross-reference table must name where each object starts.
    for number, offset in offsets.items():
        assert data[offset:].startswith(b"%d 0 obj" % number)
    with open(argv[1], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
