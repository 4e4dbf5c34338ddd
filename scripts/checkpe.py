#!/usr/bin/env python3
"""Check the target images as a UEFI loader will see them.

usage: checkpe.py IMAGES_TXT IMAGE_DIR

IMAGES_TXT is the image list genbuild.py writes (one "Name MODULE_TYPE Group"
a line); every <IMAGE_DIR>/<Name>.efi must be a relocatable PE32+ AArch64
image of the subsystem its module type needs, self-contained (no imports),
with sections aligned as the firmware maps them and an entry point in code.
One line is printed per image; the exit status is non-zero when any image
fails a check.
"""

import struct
import sys

MACHINE_ARM64 = 0xAA64
MAGIC_PE32PLUS = 0x20B

SUBSYSTEM = {
    "UEFI_APPLICATION": 10,
    "DXE_DRIVER": 11,
    "UEFI_DRIVER": 11,
    "DXE_RUNTIME_DRIVER": 12,
}

# Runtime images are mapped by the OS with 64 KiB pages; the rest use 4 KiB.
SECTION_ALIGNMENT = {"DXE_RUNTIME_DRIVER": 0x10000}
DEFAULT_SECTION_ALIGNMENT = 0x1000

DIR_IMPORT = 1
DIR_BASERELOC = 5
DIR_DELAY_IMPORT = 13

SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_WRITE = 0x80000000

REL_ABSOLUTE = 0  # padding at the end of a block
REL_DIR64 = 10


class PeFormatError(Exception):
    """The file cannot be parsed as a PE32+ image; carries the check name."""

    def __init__(self, check, detail):
        super().__init__(f"{check}: {detail}")
        self.check = check
        self.detail = detail


class Section:
    def __init__(self, header_offset, raw):
        (name, self.virtual_size, self.virtual_address, self.raw_size,
         self.raw_pointer, _, _, _, _, self.characteristics) = struct.unpack("<8sIIIIIIHHI", raw)
        self.header_offset = header_offset
        self.name = name.rstrip(b"\0").decode("ascii", "replace")

    @property
    def extent(self):
        # The loader maps max(VirtualSize, SizeOfRawData) bytes, zero-filled.
        return max(self.virtual_size, self.raw_size)

    def contains(self, rva, size=1):
        return self.virtual_address <= rva and rva + size <= self.virtual_address + self.extent


class PeImage:
    """The parts of a PE32+ image a UEFI loader reads. The *_offset fields
    are file offsets of the header fields, for tests that patch them."""

    def __init__(self, data):
        self.data = data
        if len(data) < 0x40 or data[:2] != b"MZ":
            raise PeFormatError("dos-signature", "no MZ header")
        self.pe_offset = struct.unpack_from("<I", data, 0x3C)[0]
        if self.pe_offset + 24 > len(data) or data[self.pe_offset:self.pe_offset + 4] != b"PE\0\0":
            raise PeFormatError("pe-signature", "no PE\\0\\0 signature at e_lfanew")
        coff = self.pe_offset + 4
        self.machine_offset = coff
        (self.machine, self.section_count, _, _, _, self.optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, coff)
        opt = coff + 20
        self.optional_offset = opt
        if opt + 2 > len(data):
            raise PeFormatError("pe32plus-magic", "file ends in the COFF header")
        self.magic = struct.unpack_from("<H", data, opt)[0]
        if self.magic != MAGIC_PE32PLUS:
            raise PeFormatError("pe32plus-magic", f"optional header magic 0x{self.magic:X}, not 0x20B")
        if self.optional_size < 112 or opt + self.optional_size > len(data):
            raise PeFormatError("optional-header", f"optional header of {self.optional_size} bytes")
        self.entry_offset = opt + 16
        self.entry_point = struct.unpack_from("<I", data, self.entry_offset)[0]
        self.image_base = struct.unpack_from("<Q", data, opt + 24)[0]
        self.section_alignment_offset = opt + 32
        self.section_alignment, self.file_alignment = struct.unpack_from("<II", data, opt + 32)
        self.size_of_image, self.size_of_headers = struct.unpack_from("<II", data, opt + 56)
        self.subsystem_offset = opt + 68
        self.subsystem = struct.unpack_from("<H", data, self.subsystem_offset)[0]
        dir_count = struct.unpack_from("<I", data, opt + 108)[0]
        self.directory_offset = opt + 112
        dir_count = min(dir_count, (self.optional_size - 112) // 8)
        self.directories = [struct.unpack_from("<II", data, self.directory_offset + 8 * i)
                            for i in range(dir_count)]
        first = opt + self.optional_size
        if first + 40 * self.section_count > len(data):
            raise PeFormatError("sections", "section table runs past the end of the file")
        self.sections = [Section(first + 40 * i, data[first + 40 * i:first + 40 * (i + 1)])
                         for i in range(self.section_count)]

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def section_of(self, rva, size=1):
        for s in self.sections:
            if s.contains(rva, size):
                return s
        return None

    def read_rva(self, rva, size):
        """Bytes at an RVA as the loader maps them (zeros past the raw data)."""
        s = self.section_of(rva, size)
        if s is None:
            return None
        start = rva - s.virtual_address
        raw = self.data[s.raw_pointer:s.raw_pointer + s.raw_size]
        chunk = raw[start:start + size]
        return chunk + b"\0" * (size - len(chunk))

    def relocation_blocks(self):
        """Yield (page_rva, [(type, offset)]) for each block of the base
        relocation directory; raises PeFormatError for a malformed table."""
        rva, size = self.directory(DIR_BASERELOC)
        table = self.read_rva(rva, size)
        if table is None:
            raise PeFormatError("relocations", f"directory 0x{rva:X}+0x{size:X} is not inside a section")
        pos = 0
        while pos < size:
            if size - pos < 8:
                raise PeFormatError("relocations", f"{size - pos} stray bytes at the end of the directory")
            page, block_size = struct.unpack_from("<II", table, pos)
            if block_size < 8 or block_size % 2 or pos + block_size > size:
                raise PeFormatError("relocations", f"block at +0x{pos:X} has size {block_size}")
            count = (block_size - 8) // 2
            entries = struct.unpack_from(f"<{count}H", table, pos + 8)
            yield page, [(e >> 12, e & 0xFFF) for e in entries]
            pos += block_size


def check_image(data, module_type):
    """Return (failures, notes): failures are (check, detail) pairs."""
    try:
        return _check_image(data, module_type)
    except struct.error as e:
        # A field points past the end of the file.
        return [("format", f"truncated or inconsistent headers ({e})")], []


def _check_image(data, module_type):
    failures, notes = [], []

    def fail(check, detail):
        failures.append((check, detail))

    try:
        pe = PeImage(data)
    except PeFormatError as e:
        return [(e.check, e.detail)], notes

    if pe.machine != MACHINE_ARM64:
        fail("machine", f"0x{pe.machine:04X}, not 0xAA64")

    want = SUBSYSTEM.get(module_type)
    if want is None:
        fail("module-type", f"{module_type} is not an image type")
    elif pe.subsystem != want:
        fail("subsystem", f"{pe.subsystem}, {module_type} needs {want}")

    align = SECTION_ALIGNMENT.get(module_type, DEFAULT_SECTION_ALIGNMENT)
    if pe.section_alignment != align:
        fail("section-alignment", f"SectionAlignment 0x{pe.section_alignment:X}, {module_type} needs 0x{align:X}")
    for s in pe.sections:
        if s.virtual_address % align:
            fail("section-alignment", f"section {s.name} at 0x{s.virtual_address:X} is not aligned to 0x{align:X}")
        if s.virtual_address + s.extent > pe.size_of_image:
            fail("sections", f"section {s.name} ends past SizeOfImage 0x{pe.size_of_image:X}")
        if s.raw_size and s.raw_pointer + s.raw_size > len(data):
            fail("sections", f"raw data of section {s.name} runs past the end of the file")
        if s.characteristics & SCN_MEM_WRITE and s.characteristics & SCN_MEM_EXECUTE:
            fail("write-execute", f"section {s.name} is both writable and executable")

    imp_rva, imp_size = pe.directory(DIR_IMPORT)
    if imp_size:
        fail("imports", f"import directory of {imp_size} bytes (unresolved symbols)")
    delay_rva, delay_size = pe.directory(DIR_DELAY_IMPORT)
    if delay_size:
        fail("imports", f"delay-import directory of {delay_size} bytes")

    _, reloc_size = pe.directory(DIR_BASERELOC)
    if reloc_size == 0:
        fail("relocations", "no base relocation directory (the image cannot be moved)")
    else:
        try:
            fixups = 0
            for page, entries in pe.relocation_blocks():
                if page % 0x1000:
                    fail("relocations", f"block page 0x{page:X} is not 4 KiB aligned")
                for kind, offset in entries:
                    if kind == REL_ABSOLUTE:
                        continue
                    if kind != REL_DIR64:
                        fail("relocations", f"entry of type {kind} at 0x{page + offset:X} (only DIR64)")
                    elif pe.section_of(page + offset, 8) is None:
                        fail("relocations", f"DIR64 fixup at 0x{page + offset:X} is outside every section")
                    else:
                        fixups += 1
            if fixups == 0:
                fail("relocations", "the relocation directory holds no fixup")
        except PeFormatError as e:
            fail(e.check, e.detail)

    entry_section = pe.section_of(pe.entry_point)
    if entry_section is None:
        fail("entry-point", f"0x{pe.entry_point:X} is outside every section")
    elif not entry_section.characteristics & SCN_MEM_EXECUTE:
        fail("entry-point", f"0x{pe.entry_point:X} is in {entry_section.name}, which is not executable")

    notes.append(f"subsystem {pe.subsystem}, {len(pe.sections)} sections, "
                 f"entry 0x{pe.entry_point:X}, image 0x{pe.size_of_image:X} bytes")
    return failures, notes


def read_image_list(path):
    images = []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            fields = line.split()
            if not fields:
                continue
            if len(fields) != 3:
                raise SystemExit(f"{path}:{n}: expected 'Name MODULE_TYPE Group'")
            images.append(fields)
    return images


def main(argv):
    if len(argv) != 3:
        sys.exit("usage: checkpe.py IMAGES_TXT IMAGE_DIR")
    images = read_image_list(argv[1])
    bad = 0
    for name, module_type, group in images:
        path = f"{argv[2]}/{name}.efi"
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            print(f"FAIL {name}: missing: {e.strerror} ({path})")
            bad += 1
            continue
        failures, notes = check_image(data, module_type)
        if failures:
            bad += 1
            print(f"FAIL {name} ({module_type}): " +
                  "; ".join(f"{check}: {detail}" for check, detail in failures))
        else:
            print(f"ok   {name} ({module_type}, {group}): {'; '.join(notes)}")
    print(f"{len(images)} images checked, {bad} failed")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
