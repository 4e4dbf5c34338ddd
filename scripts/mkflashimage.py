#!/usr/bin/env python3
"""Make a 16 MiB firmware image for the simulated board's SPI flash, or the
update files that EspFwFlasher takes from a FAT volume.

The image has the layout of the chip: contents made from a seed (images of
different seeds differ in every 64 KiB block), the variable store and the
fault-tolerant-write blocks erased but for their headers (--erased-store:
without them), the image descriptor at 0xBF0058 with
its version, platform strings, checks, action after the update and 16
reserve records, the DMI region's text, and the CRC-32 of the firmware
range 0x800000-0xBA0000. It is the image the host platform's flash
stand-in makes for the chip's first contents (same seed, same bytes).
Folders of the files it writes are made if they are missing.

  mkflashimage.py current.bin                       # the chip as it comes
  mkflashimage.py --seed 2 --version V1.10 new.bin  # an update
  mkflashimage.py --update DIR --seed 2 --version V1.10
      # DIR/Corvex/Firmware.bin and DIR/Corvex/updateflag.txt, for
      # zvsim boot --flash current.bin --fs DIR

Options: --seed N, --version TEXT, --platform1 TEXT, --platform2 TEXT,
--skip-platform-check, --version-check 0|1|2, --action 0|1|2 (after the
update: cold reset, shutdown, other), --keep R=OFFSET:SIZE (a reserve record
kept; repeatable), --drop R (record R not kept), --dmi TEXT, --bad-crc,
--size BYTES (cut or pad the file), --flag TEXT (the flag file's text).

For the shell flash tool (ShellFlashTool): --bios-info BASE adds the "$BI$"
region table at 0x800200 (FlashBase BASE: the flash window 0x08000000 for
-a and -b, 0 for -c, whose addresses are chip offsets) with the regions
Boot (0, 1 MiB), FvMain (type 3, 0x800000, 2 MiB, its FV signature "_FVH"
at +0x28), FvMainBackup (type 7, 0xA00000), EcFirmware (type 0x81,
0xB80000) and NvStorage (0xBD0000, 192 KiB); --bios-id TEXT puts
"$BIOSID$" and TEXT (a line feed added) at 0x800100, the start of FvMain.
--dmi-file FILE writes the DMI text (--dmi) alone, for -dmi.

  mkflashimage.py --bios-info 0x08000000 --seed 2 bios.bin
  mkflashimage.py --dmi 'Type1_ProductName=Q17\r\n' --dmi-file DMI.bin
"""

import argparse
import os
import struct
import sys
import zlib

CHIP = 0x1000000
DESCRIPTOR = 0xBF0058
FIRMWARE = (0x800000, 0x3A0000)
DMI = 0xBFF000
MASK64 = (1 << 64) - 1

BIOS_INFO = 0x800200
BIOS_ID = 0x800100
TOOL_REGIONS = [(1, 0x000000, 0x100000, "Boot"), (3, 0x800000, 0x200000, "FvMain"),
                (7, 0xA00000, 0x180000, "FvMainBackup"), (0x81, 0xB80000, 0x10000, "EcFirmware"),
                (2, 0xBD0000, 0x30000, "NvStorage")]
DEFAULT_RECORDS = {0: (0x7F0000, 0x10000), 10: (0xBD0000, 0xE000), 11: (0xBDE000, 0x2000),
                   12: (0xBE0000, 0x10000), 13: (0xBF0000, 0xF000), 14: (0xBFF000, 0x1000)}


def pattern(seed):
    """The contents of the seed: xorshift64 words, little-endian."""
    state = (0x9E3779B97F4A7C15 * (seed + 1)) & MASK64
    words = []
    for _ in range(CHIP // 8):
        state ^= (state << 13) & MASK64
        state ^= state >> 7
        state ^= (state << 17) & MASK64
        words.append(state)
    return bytearray(struct.pack(f"<{len(words)}Q", *words))


def make(args):
    image = pattern(args.seed)
    image[0xBD0000:0xBF0000] = b"\xFF" * 0x20000
    image[0xBF0000:0xC00000] = b"\x00" * 0x10000
    if not args.erased_store:
        format_store(image)

    def put_string(at, text):
        raw = text.encode("ascii")[:16]
        image[at:at + 16] = raw + b"\x00" * (16 - len(raw))

    put_string(DESCRIPTOR + 0x00, args.version)
    put_string(DESCRIPTOR + 0x30, args.platform1)
    put_string(DESCRIPTOR + 0x50, args.platform2)
    image[DESCRIPTOR + 0x6D] = 0x55 if args.skip_platform_check else 0
    image[DESCRIPTOR + 0x6E] = args.version_check
    image[DESCRIPTOR + 0x70] = args.action
    records = {r: (o, s, 0xAA) for r, (o, s) in DEFAULT_RECORDS.items()}
    for keep in args.keep:
        number, _, rng = keep.partition("=")
        offset, _, size = rng.partition(":")
        records[int(number)] = (int(offset, 0), int(size, 0), 0xAA)
    for number in args.drop:
        records.pop(number, None)
    for r in range(16):
        offset, size, flag = records.get(r, (0, 0, 0))
        struct.pack_into("<IIB", image, DESCRIPTOR + 0x73 + 9 * r, offset, size, flag)
    dmi = args.dmi.encode("ascii").decode("unicode_escape").encode("latin-1")[:0x1000]
    image[DMI:DMI + len(dmi)] = dmi
    if args.bios_info is not None:
        add_bios_info(image, args.bios_info, args.bios_id)
    crc = zlib.crc32(image[FIRMWARE[0]:FIRMWARE[0] + FIRMWARE[1]]) & 0xFFFFFFFF
    if args.bad_crc:
        crc ^= 1
    struct.pack_into("<I", image, DESCRIPTOR + 0x64, crc)
    if args.size is not None:
        image = image[:args.size] + b"\x00" * max(0, args.size - len(image))
    return bytes(image)


def format_store(image):
    """Valid headers of the variable store and the working block."""
    fv = bytearray(100)
    fv[0x10:0x20] = bytes.fromhex("8d2bf1ff96768b4ca9852747075b4f50")
    struct.pack_into("<QIIH", fv, 0x20, 0x20000, 0x4856465F, 0x4FEFF, 0x48)
    fv[0x37] = 2
    struct.pack_into("<II", fv, 0x38, 2, 0x10000)
    total = sum(struct.unpack_from("<36H", fv, 0)) & 0xFFFF
    struct.pack_into("<H", fv, 0x32, (0x10000 - total) & 0xFFFF)
    fv[0x48:0x58] = bytes.fromhex("1636cfdd75326441 98b6fe85707ffe7d".replace(" ", ""))
    struct.pack_into("<IBB", fv, 0x58, 0xE000 - 0x48, 0x5A, 0xFE)
    image[0xBD0000:0xBD0000 + 100] = fv
    wb = bytearray(b"\xFF" * 32)
    wb[0:16] = bytes.fromhex("2b29589e687c7d49a0ce6500fd9f1b95")
    struct.pack_into("<Q", wb, 0x18, 0x2000 - 32)
    struct.pack_into("<I", wb, 0x10, zlib.crc32(bytes(wb)) & 0xFFFFFFFF)
    wb[0x14] = 0xFE
    image[0xBDE000:0xBDE000 + 32] = wb


def add_bios_info(image, base, bios_id):
    """The shell flash tool's region table, FV signature and BIOS ID."""
    for kind, offset, _, _ in TOOL_REGIONS:
        if kind == 3:
            image[offset + 0x28:offset + 0x2C] = b"_FVH"
    if bios_id:
        text = b"$BIOSID$" + bios_id.encode("ascii") + b"\n"
        image[BIOS_ID:BIOS_ID + len(text)] = text
    table = bytearray(0x38)
    table[0:4] = b"$BI$"
    struct.pack_into("<QQI", table, 0x14, base, CHIP, len(TOOL_REGIONS))
    for kind, offset, size, name in TOOL_REGIONS:
        entry = bytearray(88)
        struct.pack_into("<IQQ", entry, 0, kind, base + offset, size)
        raw = name.encode("utf-16-le")
        entry[0x18:0x18 + len(raw)] = raw
        table += entry
    image[BIOS_INFO:BIOS_INFO + len(table)] = table


def write_file(path, data):
    """Writes a file, making its folder first if need be."""
    folder = os.path.dirname(path)
    if folder:
        os.makedirs(folder, exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    p = argparse.ArgumentParser(description="Make a firmware image of the simulated board's SPI flash.")
    p.add_argument("output", nargs="?", help="the image file")
    p.add_argument("--update", metavar="DIR", help="write DIR/Corvex/Firmware.bin and updateflag.txt")
    p.add_argument("--flag", default="&UF&", help="text of the flag file (default &UF&)")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--version", default="V1.00")
    p.add_argument("--platform1", default="ZV4860")
    p.add_argument("--platform2", default="MARLENDOR-Q17")
    p.add_argument("--skip-platform-check", action="store_true")
    p.add_argument("--version-check", type=int, default=0, choices=range(256), metavar="MODE")
    p.add_argument("--action", type=int, default=0, choices=range(256), metavar="ACTION")
    p.add_argument("--keep", action="append", default=[], metavar="R=OFFSET:SIZE")
    p.add_argument("--drop", action="append", type=int, default=[], metavar="R")
    p.add_argument("--dmi", default="Type1_Manufacturer=Marlendor\\r\\nType1_ProductName=Q17\\r\\n")
    p.add_argument("--bad-crc", action="store_true")
    p.add_argument("--size", type=lambda t: int(t, 0))
    p.add_argument("--erased-store", action="store_true",
                   help="leave the variable store and working block erased (no headers)")
    p.add_argument("--bios-info", type=lambda t: int(t, 0), metavar="BASE")
    p.add_argument("--bios-id", default="Q17.V100", metavar="TEXT")
    p.add_argument("--dmi-file", metavar="FILE")
    args = p.parse_args(argv)
    if not args.output and not args.update and not args.dmi_file:
        p.error("name an output file, --update DIR or --dmi-file FILE")
    if args.dmi_file:
        write_file(args.dmi_file, args.dmi.encode("ascii").decode("unicode_escape").encode("latin-1"))

    image = make(args)
    if args.output:
        write_file(args.output, image)
    if args.update:
        folder = os.path.join(args.update, "Corvex")
        write_file(os.path.join(folder, "Firmware.bin"), image)
        write_file(os.path.join(folder, "updateflag.txt"), args.flag.encode("ascii"))


if __name__ == "__main__":
    main(sys.argv[1:])
