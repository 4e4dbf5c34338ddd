#!/usr/bin/env python3
"""The files of the SMBIOS updaters' QEMU runs, written into OUTDIR:

FlashImage.bin  a 16 MiB chip image, erased, with a DMI text in the DMI
                region (chip offset 0xBFF000, the rest of its 4 KiB zero)
Type13.bin      a BIOS language record of three languages in the long
                format, for QEMU's -smbios file=
Type13Abbreviated.bin
                one of one language in the abbreviated format, shorter
                than the record the updater builds
Type11.bin      an OEM strings record, for the run in which one exists

usage: make-files.py OUTDIR
"""

import os
import struct
import sys

CHIP_SIZE = 0x1000000
DMI_OFFSET = 0xBFF000
DMI_SIZE = 0x1000

DMI_TEXT = (
    "Type1_Manufacturer=Acme\r\n"
    "Type1_ProductName=Desk 9\r\n"
    "Type1_Version=1.2\r\n"
    "Type1_SerialNumber=SYS-1\r\n"
    "Type1_UUID=00112233-4455-6677-8899-AABBCCDDEEFF\r\n"
    "Type1_SKUNumber=SKU-1\r\n"
    "Type2_Manufacturer=Acme Boards\r\n"
    "Type2_Product=MB-9\r\n"
    "Type2_SerialNumber=MB-SN\r\n"
    "Type2_AssetTag=MB-AT\r\n"
    "Type3_Version=CH-1\r\n"
    "Type3_SerialNumber=CH-SN\r\n"
    "Type3_AssetTag=CH-AT\r\n"
    "Type3_SKUNumber=CH-SKU\r\n"
    "Type11_String1=OEM one\r\n"
    "Type11_String2=OEM two\r\n"
    "Type11_String3=OEM three\r\n"
)


def record(rtype, handle, formatted, strings):
    """An SMBIOS structure: header, formatted bytes, strings, the end."""
    body = struct.pack("<BBH", rtype, 4 + len(formatted), handle) + bytes(formatted)
    if not strings:
        return body + b"\0\0"
    return body + b"".join(s.encode() + b"\0" for s in strings) + b"\0"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    chip = bytearray(b"\xff" * CHIP_SIZE)
    text = DMI_TEXT.encode()
    chip[DMI_OFFSET:DMI_OFFSET + DMI_SIZE] = text + bytes(DMI_SIZE - len(text))
    with open(os.path.join(out, "FlashImage.bin"), "wb") as f:
        f.write(chip)
    # Three installable languages, long format, the first current.
    type13 = record(13, 0x0D00, [3, 0] + [0] * 15 + [1],
                    ["en|US|iso8859-1", "fr|FR|iso8859-1", "zh|CN|unicode"])
    with open(os.path.join(out, "Type13.bin"), "wb") as f:
        f.write(type13)
    type13 = record(13, 0x0D00, [1, 1] + [0] * 15 + [1], ["enUS"])
    with open(os.path.join(out, "Type13Abbreviated.bin"), "wb") as f:
        f.write(type13)
    type11 = record(11, 0x0B00, [2], ["Theirs one", "Theirs two"])
    with open(os.path.join(out, "Type11.bin"), "wb") as f:
        f.write(type11)


if __name__ == "__main__":
    main()
