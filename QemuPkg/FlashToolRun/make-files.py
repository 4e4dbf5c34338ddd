#!/usr/bin/env python3
"""Make the files of the shell flash tool's QEMU runs in DIR, and what the
runs must print.

  FlashImage.bin   the chip as QemuSpiFlash loads it (seed 1, a BiosInfo
                   image of the QEMU window, so it carries the BIOS ID)
  bios-a.bin       an update for -a: BiosInfo at the QEMU window, seed 2
  bios-c.bin       an update for -c: BiosInfo of chip offsets, seed 2
  DMI.txt          the DMI text for -dmi
  expect-dmi-c.txt, expect-a.txt
                   run-qemu.py --expect-lines-from files: the tool's lines,
                   the PCD writes, and the CRC-32 of every 64 KiB block of
                   the chip QemuSpiFlash must report before the reset, with
                   the blocks the tool had to erase

usage: make-files.py DIR
"""

import os
import re
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from mkflashimage import CHIP, DESCRIPTOR, DMI, FIRMWARE, TOOL_REGIONS, add_bios_info  # noqa: E402

MKFLASHIMAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "mkflashimage.py")
WINDOW = 0x60000000  # PcdFlashWindowBase of the QEMU builds
BLOCK = 0x10000
DESCRIPTOR_BLOCK = 0xBF0000
DMI_TEXT = "Type1_Manufacturer=QemuMaker\r\nType1_ProductName=Q17 on QEMU\r\n"
FV_MAIN_TYPE = 3
NOT_CHIP_TYPE = 0x81


def mkflashimage(*args):
    subprocess.run([sys.executable, MKFLASHIMAGE] + list(args), check=True)


def read(path):
    with open(path, "rb") as f:
        return bytearray(f.read())


def program(chip, file, offset, size, erased):
    """What ProgramRegion does: whole blocks, the equal ones skipped."""
    first = offset - offset % BLOCK
    end = -(-(offset + size) // BLOCK) * BLOCK
    for block in range(first, end, BLOCK):
        if chip[block:block + BLOCK] != file[block:block + BLOCK]:
            chip[block:block + BLOCK] = file[block:block + BLOCK]
            erased[0] += 1


def region_lines(types_skipped, chip_protocol):
    lines = []
    for kind, _, _, name in TOOL_REGIONS:
        if kind in types_skipped:
            continue
        success = f"{name}Success!" if chip_protocol else f"{name} Success!"
        lines.append("^" + re.escape(success) + "$")
    return lines


def block_lines(chip, erased):
    lines = [f"^QemuSpiFlash: block 0x{b // BLOCK:02X} crc 0x{zlib.crc32(chip[b:b + BLOCK]):08X}$"
             for b in range(0, CHIP, BLOCK)]
    lines.append(f"^QemuSpiFlash: erases {erased} .* erase-writes {erased} .* blocks-erased {erased}$")
    return lines


def write_lines(path, lines):
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    chip_path = os.path.join(out, "FlashImage.bin")
    mkflashimage("--bios-info", hex(WINDOW), "--seed", "1", chip_path)
    mkflashimage("--bios-info", hex(WINDOW), "--seed", "2", os.path.join(out, "bios-a.bin"))
    # The same image with a table of chip offsets (and the firmware range's
    # CRC-32 that covers the table), without making its contents again.
    image = read(os.path.join(out, "bios-a.bin"))
    add_bios_info(image, 0, "Q17.V100")
    struct.pack_into("<I", image, DESCRIPTOR + 0x64, zlib.crc32(image[FIRMWARE[0]:FIRMWARE[0] + FIRMWARE[1]]))
    with open(os.path.join(out, "bios-c.bin"), "wb") as f:
        f.write(image)
    mkflashimage("--dmi", DMI_TEXT.replace("\r\n", "\\r\\n"), "--dmi-file", os.path.join(out, "DMI.txt"))
    start = read(chip_path)
    dmi = read(os.path.join(out, "DMI.txt"))

    # -dmi, then -c: the DMI region takes the text (the rest of its 4 KiB
    # zero) in one erase-write of the descriptor block; -c keeps it.
    chip = bytearray(start)
    chip[DMI:DMI + 0x1000] = dmi + bytes(0x1000 - len(dmi))
    erased = [1]
    file = read(os.path.join(out, "bios-c.bin"))
    file[DMI:DMI + 0x1000] = chip[DMI:DMI + 0x1000]
    for kind, offset, size, _ in TOOL_REGIONS:
        if kind != NOT_CHIP_TYPE:
            program(chip, file, offset, size, erased)
    write_lines(os.path.join(out, "expect-dmi-c.txt"),
                ["^DMI Update Success!$", "^Reserve DMI Region\\.+Success!$"]
                + region_lines({NOT_CHIP_TYPE}, True)
                + ["^PCD set token 25 = 0x1$", "^PCD set token 25 = 0x0$",
                   "^BIOS has been updated, system will reboot now!$"]
                + block_lines(chip, erased[0]))

    # -a: every region from the file at its address.
    chip = bytearray(start)
    erased = [0]
    file = read(os.path.join(out, "bios-a.bin"))
    for kind, offset, size, _ in TOOL_REGIONS:
        program(chip, file, offset, size, erased)
    write_lines(os.path.join(out, "expect-a.txt"),
                ["^Parse BiosInfo\\.+Success!$", "^Find FvMain Info\\.+Success!$",
                 "^Reading bios\\.+ Success!$"]
                + region_lines(set(), False)
                + ["^PCD set token 25 = 0x1$", "^PCD set token 25 = 0x0$",
                   "^BIOS has been updated, system will reboot now!$"]
                + block_lines(chip, erased[0]))


if __name__ == "__main__":
    main()
