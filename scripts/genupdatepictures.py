#!/usr/bin/env python3
"""Make the pictures of the firmware update screen.

  UpdateFwMsg.bmp         the update message: a 600 x 120 Windows BMP, 8 bits
                          per pixel with a 4-colour table, RLE8 compressed.
                          The flash keeps it as the raw section of the
                          firmware file 03122C8A-9D9A-4D79-B5F1-D476201E61DF.
  ProgressBarImages.cpp   the progress bar's frame (499 x 35) and fill
                          (175 x 35), 24-bit run-length TGA images built
                          into EspFwFlasher.

Both outputs are committed beside the driver; the build does not run this
script. `--check` compares them with what the script makes now (a test runs
it), so the committed files can never drift from their source here.

usage: genupdatepictures.py [--check] [OUTDIR]
"""

import os
import struct
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DRIVER = os.path.join(TOP, "CxPkg", "UEFI", "Products", "Common", "Drivers", "EspFwFlasher")

# ---------------------------------------------------------------- the font
# 5 x 7 capitals, digits and a few signs; '#' is ink.
FONT = {
    "A": [" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"],
    "B": ["#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "],
    "C": [" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "],
    "D": ["#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "],
    "E": ["#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"],
    "F": ["#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "],
    "G": [" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"],
    "H": ["#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"],
    "I": [" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "],
    "J": ["  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "],
    "K": ["#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"],
    "L": ["#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"],
    "M": ["#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"],
    "N": ["#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"],
    "O": [" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "],
    "P": ["#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "],
    "Q": [" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"],
    "R": ["#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"],
    "S": [" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "],
    "T": ["#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "],
    "U": ["#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "],
    "V": ["#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "],
    "W": ["#   #", "#   #", "#   #", "# # #", "# # #", "# # #", " # # "],
    "X": ["#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"],
    "Y": ["#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "],
    "Z": ["#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"],
    ",": ["     ", "     ", "     ", "     ", "  ## ", "   # ", "  #  "],
    ".": ["     ", "     ", "     ", "     ", "     ", " ##  ", " ##  "],
    "!": ["  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "     ", "  #  "],
    "-": ["     ", "     ", "     ", "#####", "     ", "     ", "     "],
    " ": ["     "] * 7,
}


def draw_text(canvas, text, x0, y0, scale, ink):
    """Draws text into canvas (rows of palette indices, top row first)."""
    x = x0
    for ch in text:
        glyph = FONT[ch]
        for gy, line in enumerate(glyph):
            for gx, cell in enumerate(line):
                if cell != "#":
                    continue
                for dy in range(scale):
                    for dx in range(scale):
                        canvas[y0 + gy * scale + dy][x + gx * scale + dx] = ink
        x += 6 * scale


def text_width(text, scale):
    return len(text) * 6 * scale - scale


# ------------------------------------------------------------- the picture
PICTURE_WIDTH = 600
PICTURE_HEIGHT = 120
# Palette in file order: blue, green, red, reserved.
PALETTE = [
    (0x00, 0x00, 0x00, 0),   # 0 background: black, like the console
    (0xF0, 0xF0, 0xF0, 0),   # 1 message
    (0x20, 0xC0, 0xF0, 0),   # 2 warning (amber)
    (0x80, 0x60, 0x30, 0),   # 3 rule
]
LINE1 = "UPDATING THE FIRMWARE"
LINE2 = "DO NOT POWER OFF OR RESET THE COMPUTER!"


def picture_rows():
    canvas = [[0] * PICTURE_WIDTH for _ in range(PICTURE_HEIGHT)]
    draw_text(canvas, LINE1, (PICTURE_WIDTH - text_width(LINE1, 4)) // 2, 14, 4, 1)
    for y in (56, 57):
        for x in range(40, PICTURE_WIDTH - 40):
            canvas[y][x] = 3
    draw_text(canvas, LINE2, (PICTURE_WIDTH - text_width(LINE2, 2)) // 2, 74, 2, 2)
    return canvas


def rle8_row(row):
    """One bitmap row in RLE8: repeated runs, and absolute runs for stretches
    of 3 or more pixels that do not repeat; an end-of-line pair closes it."""
    out = bytearray()
    i, n = 0, len(row)
    while i < n:
        run = 1
        while i + run < n and run < 255 and row[i + run] == row[i]:
            run += 1
        if run >= 2:
            out += bytes((run, row[i]))
            i += run
            continue
        # A stretch without repeats, up to the next pair of equal pixels.
        j = i
        while j < n and j - i < 255 and not (j + 1 < n and row[j] == row[j + 1]):
            j += 1
        literal = row[i:j]
        if len(literal) >= 3:
            out += bytes((0, len(literal))) + bytes(literal)
            if len(literal) % 2:
                out += b"\x00"
        else:
            for p in literal:
                out += bytes((1, p))
        i = j
    out += b"\x00\x00"
    return out


def make_bmp():
    rows = picture_rows()
    data = bytearray()
    for row in reversed(rows):          # bottom row first
        data += rle8_row(row)
    data[-2:] = b"\x00\x01"             # the last end-of-line becomes end-of-bitmap
    table = b"".join(bytes(c) for c in PALETTE)
    offset = 14 + 40 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, PICTURE_WIDTH, PICTURE_HEIGHT, 1, 8, 1,
                       len(data), 2835, 2835, len(PALETTE), len(PALETTE))
    return header + info + table + bytes(data)


# ------------------------------------------------------ the progress bar
BAR_HEIGHT = 35
FRAME_WIDTH = 499
FILL_WIDTH = 175
BORDER = 3
FRAME_EDGE = (0xC8, 0xC8, 0xC8)      # blue, green, red
FRAME_INSIDE = (0x30, 0x28, 0x20)
FILL_TOP = (0x40, 0xE0, 0x60)
FILL_BOTTOM = (0x10, 0x90, 0x20)


def rounded_corner(x, y, width, height, radius):
    """True for pixels outside a rectangle with rounded corners."""
    cx = radius if x < radius else (width - 1 - radius if x >= width - radius else None)
    cy = radius if y < radius else (height - 1 - radius if y >= height - radius else None)
    if cx is None or cy is None:
        return False
    return (x - cx) ** 2 + (y - cy) ** 2 > radius * radius


def frame_pixels():
    rows = []
    for y in range(BAR_HEIGHT):
        row = []
        for x in range(FRAME_WIDTH):
            if rounded_corner(x, y, FRAME_WIDTH, BAR_HEIGHT, 6):
                row.append((0, 0, 0))
            elif x < BORDER or y < BORDER or x >= FRAME_WIDTH - BORDER or y >= BAR_HEIGHT - BORDER:
                row.append(FRAME_EDGE)
            else:
                row.append(FRAME_INSIDE)
        rows.append(row)
    return rows


def fill_pixels():
    """The completed part: the frame's left end and edges, and a green bar
    shaded from top to bottom that ends in a rounded cap on the right."""
    rows = []
    inner = BAR_HEIGHT - 2 * BORDER
    for y in range(BAR_HEIGHT):
        t = max(0, min(inner - 1, y - BORDER)) / (inner - 1)
        green = tuple(round(a + (b - a) * t) for a, b in zip(FILL_TOP, FILL_BOTTOM))
        row = []
        for x in range(FILL_WIDTH):
            if rounded_corner(x, y, FRAME_WIDTH, BAR_HEIGHT, 6):
                row.append((0, 0, 0))
            elif x < BORDER or y < BORDER or y >= BAR_HEIGHT - BORDER:
                row.append(FRAME_EDGE)
            elif x >= FILL_WIDTH - 6 and rounded_corner(x - (FILL_WIDTH - 2 * 6), y - BORDER, 2 * 6, inner, 6):
                row.append(FRAME_INSIDE)
            else:
                row.append(green)
        rows.append(row)
    return rows


def tga_rle(pixels):
    """Run-length packets over the pixels in file order (runs may cross
    rows, as the format allows)."""
    out = bytearray()
    i, n = 0, len(pixels)
    while i < n:
        run = 1
        while i + run < n and run < 128 and pixels[i + run] == pixels[i]:
            run += 1
        if run >= 2:
            out.append(0x80 | (run - 1))
            out += bytes(pixels[i])
            i += run
            continue
        j = i
        while j < n and j - i < 128 and not (j + 1 < n and pixels[j] == pixels[j + 1]):
            j += 1
        out.append(j - i - 1)
        for p in pixels[i:j]:
            out += bytes(p)
        i = j
    return bytes(out)


def make_tga(rows, image_id, bottom_up):
    """A type 10 (run-length true colour) TGA of 24 bits with an ID field;
    bottom_up stores the rows bottom first (descriptor bits 5:4 = 0), else
    top first (= 2)."""
    height, width = len(rows), len(rows[0])
    ordered = list(reversed(rows)) if bottom_up else rows
    pixels = [p for row in ordered for p in row]
    ident = image_id.encode("ascii")
    header = struct.pack("<BBBHHBHHHHBB", len(ident), 0, 10, 0, 0, 0, 0, 0,
                         width, height, 24, 0x00 if bottom_up else 0x20)
    return header + ident + tga_rle(pixels)


def c_array(name, data):
    lines = [f"CONST UINT8  {name}[] = {{"]
    for i in range(0, len(data), 16):
        lines.append("  " + ", ".join(f"0x{b:02X}" for b in data[i:i + 16]) + ",")
    lines.append("};")
    lines.append(f"CONST UINTN  {name}Size = sizeof ({name});")
    return "\n".join(lines)


def make_cpp():
    frame = make_tga(frame_pixels(), "progress frame", bottom_up=True)
    fill = make_tga(fill_pixels(), "progress fill", bottom_up=False)
    return "\n".join([
        "/** @file",
        "  The progress bar's images: frame 499 x 35 and fill 175 x 35, 24-bit",
        "  run-length TGA. Generated by scripts/genupdatepictures.py; do not edit.",
        "**/",
        "#include <Uefi.h>",
        "#include \"UpdateScreen.h\"",
        "",
        c_array("mProgressBarFrameTga", frame),
        "",
        c_array("mProgressBarFillTga", fill),
        "",
    ])


def outputs():
    return {
        "UpdateFwMsg.bmp": make_bmp(),
        "ProgressBarImages.cpp": make_cpp().encode("ascii"),
    }


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    outdir = args[0] if args else DRIVER
    stale = []
    for name, data in outputs().items():
        path = os.path.join(outdir, name)
        if check:
            try:
                with open(path, "rb") as f:
                    if f.read() != data:
                        stale.append(name)
            except FileNotFoundError:
                stale.append(name)
        else:
            with open(path, "wb") as f:
                f.write(data)
    if stale:
        sys.exit("genupdatepictures: out of date: " + ", ".join(stale))


if __name__ == "__main__":
    main(sys.argv[1:])
