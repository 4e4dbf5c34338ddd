#!/usr/bin/env python3
"""Self-test of checkpe.py: a real target image passes, and copies of it
with one field broken each fail, naming the image and the check.

usage: test_checkpe.py IMAGE.efi MODULE_TYPE
"""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import checkpe  # noqa: E402

CHECKPE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "checkpe.py")
IMAGE = None
MODULE_TYPE = None


def put16(data, offset, value):
    struct.pack_into("<H", data, offset, value)


def put32(data, offset, value):
    struct.pack_into("<I", data, offset, value)


def first_fixup_offset(pe):
    """File offset of the first DIR64 entry of the relocation directory."""
    rva, _ = pe.directory(checkpe.DIR_BASERELOC)
    section = pe.section_of(rva)
    table = section.raw_pointer + rva - section.virtual_address
    pos = table + 8
    while struct.unpack_from("<H", pe.data, pos)[0] >> 12 != checkpe.REL_DIR64:
        pos += 2
    return pos, table


def section_named(pe, name):
    return next(s for s in pe.sections if s.name == name)


# Each breaks one thing the loader relies on, and names the check that
# must report it.
def break_dos(data, pe):
    data[0:2] = b"ZM"


def break_machine(data, pe):
    put16(data, pe.machine_offset, 0x8664)


def break_subsystem(data, pe):
    put16(data, pe.subsystem_offset, 12 if pe.subsystem != 12 else 10)


def break_alignment(data, pe):
    put32(data, pe.section_alignment_offset, 0x200)


def break_imports(data, pe):
    put32(data, pe.directory_offset + 8 * checkpe.DIR_IMPORT + 4, 40)


def break_relocation_type(data, pe):
    pos, _ = first_fixup_offset(pe)
    entry = struct.unpack_from("<H", data, pos)[0]
    put16(data, pos, (3 << 12) | (entry & 0xFFF))  # HIGHLOW, a 32-bit fixup


def break_relocation_block(data, pe):
    _, table = first_fixup_offset(pe)
    put32(data, table + 4, 7)


def break_relocation_target(data, pe):
    _, table = first_fixup_offset(pe)
    put32(data, table, pe.size_of_image + 0x1000)


def drop_relocations(data, pe):
    put32(data, pe.directory_offset + 8 * checkpe.DIR_BASERELOC + 4, 0)


def break_entry(data, pe):
    put32(data, pe.entry_offset, section_named(pe, ".rdata").virtual_address)


def make_text_writable(data, pe):
    text = section_named(pe, ".text")
    put32(data, text.header_offset + 36, text.characteristics | checkpe.SCN_MEM_WRITE)


CASES = [
    (break_dos, "dos-signature"),
    (break_machine, "machine"),
    (break_subsystem, "subsystem"),
    (break_alignment, "section-alignment"),
    (break_imports, "imports"),
    (break_relocation_type, "relocations"),
    (break_relocation_block, "relocations"),
    (break_relocation_target, "relocations"),
    (drop_relocations, "relocations"),
    (break_entry, "entry-point"),
    (make_text_writable, "write-execute"),
]


class CheckPeTest(unittest.TestCase):
    def run_checkpe(self, data, module_type):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "Images.txt"), "w") as f:
                f.write(f"Probe {module_type} Test\n")
            with open(os.path.join(folder, "Probe.efi"), "wb") as f:
                f.write(data)
            done = subprocess.run([sys.executable, CHECKPE, os.path.join(folder, "Images.txt"), folder],
                                  capture_output=True, text=True)
        return done.returncode, done.stdout

    def setUp(self):
        with open(IMAGE, "rb") as f:
            self.image = f.read()

    def test_real_image_passes(self):
        status, out = self.run_checkpe(self.image, MODULE_TYPE)
        self.assertEqual(status, 0, out)
        self.assertIn("ok   Probe", out)

    def test_wrong_module_type_fails(self):
        other = "DXE_DRIVER" if MODULE_TYPE == "UEFI_APPLICATION" else "UEFI_APPLICATION"
        status, out = self.run_checkpe(self.image, other)
        self.assertNotEqual(status, 0, out)
        self.assertRegex(out, r"FAIL Probe .*subsystem")

    def test_broken_copies_fail(self):
        for breaker, check in CASES:
            with self.subTest(breaker.__name__):
                data = bytearray(self.image)
                breaker(data, checkpe.PeImage(bytes(data)))
                status, out = self.run_checkpe(bytes(data), MODULE_TYPE)
                self.assertNotEqual(status, 0, out)
                self.assertRegex(out, rf"FAIL Probe .*{check}:")

    def test_missing_image_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "Images.txt"), "w") as f:
                f.write("Absent DXE_DRIVER Firmware\n")
            done = subprocess.run([sys.executable, CHECKPE, os.path.join(folder, "Images.txt"), folder],
                                  capture_output=True, text=True)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("FAIL Absent", done.stdout)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    IMAGE, MODULE_TYPE = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
