#!/usr/bin/env python3
"""Turn a module's string files into what its code compiles against:

  <BASE_NAME>StrDefs.h    #define STR_xxx <id> for every string, and the
                          declaration of the package array
  <BASE_NAME>Strings.cpp  UINT8 <BASE_NAME>Strings[]: a UINT32 length (itself
                          included) followed by one HII string package per
                          language, as HiiAddPackages takes it

String files are plain UTF-8 text (see "String files" in README.md):

  // a comment line
  #langdef en-US   "English"
  #langdef zh-Hans "\\wide中文\\narrow"

  #string STR_YES  #language en-US   "Yes"
                   #language zh-Hans "\\wide是\\narrow"

Each #langdef adds a language (packages follow their order) and gives its
own name, which is string 1 (STR_LANGUAGE_NAME) and the package header's
LanguageName. Strings take ids 2, 3, ... in the order of their first
#string. A string missing in a language is skipped in that package.

Used by genbuild.py at configure time; also runnable alone:
  strgather.py BASE_NAME OUTDIR FILE...
"""

import os
import re
import struct
import sys

from genfiles import write_if_changed

PACKAGE_TYPE_STRINGS = 0x04
SIBT_END = 0x00
SIBT_STRING_UCS2 = 0x14
SIBT_SKIP2 = 0x21
SIBT_SKIP1 = 0x22
LANGUAGE_NAME_ID = 1
WIDE_CHAR = 0xFFF1
NARROW_CHAR = 0xFFF0
# EFI_HII_STRING_PACKAGE_HDR without its Language string: package header,
# HdrSize, StringInfoOffset, LanguageWindow[16], LanguageName.
STRING_PACKAGE_FIXED_HDR = 4 + 4 + 4 + 32 + 2
MAX_PACKAGE_LENGTH = 0xFFFFFF

ESCAPES = {
    "\\": "\\", '"': '"', "n": "\n", "r": "\r", "t": "\t",
}
NAMED_ESCAPES = {"wide": chr(WIDE_CHAR), "narrow": chr(NARROW_CHAR)}

TAG_RE = re.compile(r"[A-Za-z]{2,8}(-[A-Za-z0-9]{1,8})*")
NAME_RE = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


class StringFileError(Exception):
    pass


class StringTable:
    def __init__(self):
        self.languages = []      # tags in package order
        self.names = []          # string names in id order (id = index + 2)
        self.texts = {}          # (name, tag) -> text
        self.language_names = {}  # tag -> its own name


def _unquote(text, where):
    """Parse one or more adjacent "..." parts; return (value, rest)."""
    out, i = [], 0
    text = text.lstrip()
    if not text.startswith('"'):
        raise StringFileError(f"{where}: expected a quoted text")
    while i < len(text) and text[i] == '"':
        i += 1
        while True:
            if i >= len(text):
                raise StringFileError(f"{where}: unterminated text")
            ch = text[i]
            if ch == '"':
                i += 1
                break
            if ch == "\\":
                rest = text[i + 1:]
                for name, value in NAMED_ESCAPES.items():
                    if rest.startswith(name):
                        out.append(value)
                        i += 1 + len(name)
                        break
                else:
                    if rest[:1] in ESCAPES:
                        out.append(ESCAPES[rest[0]])
                        i += 2
                    elif rest[:1] == "u" and re.fullmatch(r"[0-9A-Fa-f]{4}", rest[1:5] or ""):
                        out.append(chr(int(rest[1:5], 16)))
                        i += 6
                    else:
                        raise StringFileError(f"{where}: unknown escape \\{rest[:1]}")
                continue
            out.append(ch)
            i += 1
        while i < len(text) and text[i] in " \t":
            i += 1
    value = "".join(out)
    for ch in value:
        if ord(ch) > 0xFFFF:
            raise StringFileError(f"{where}: U+{ord(ch):X} is outside UCS-2")
        if ch == "\0":
            raise StringFileError(f"{where}: NUL inside a text")
    return value, text[i:]


def parse(paths, table=None):
    """Read string files into a StringTable (several files share one id space)."""
    table = table or StringTable()
    for path in paths:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
        current = None
        for n, raw in enumerate(lines, 1):
            where = f"{path}:{n}"
            line = raw.strip()
            if n == 1 and line.startswith("\ufeff"):
                line = line[1:]
            if not line or line.startswith("//"):
                continue
            if line.startswith("#langdef"):
                m = re.match(r"#langdef\s+(\S+)\s*(.*)$", line)
                if not m or not TAG_RE.fullmatch(m.group(1)):
                    raise StringFileError(f"{where}: expected #langdef TAG \"name\"")
                tag = m.group(1)
                name, rest = _unquote(m.group(2), where)
                if rest.strip():
                    raise StringFileError(f"{where}: text after the language name")
                if tag in table.languages:
                    if table.language_names[tag] != name:
                        raise StringFileError(f"{where}: language {tag} defined again with another name")
                    continue
                table.languages.append(tag)
                table.language_names[tag] = name
                current = None
                continue
            if line.startswith("#string"):
                m = re.match(r"#string\s+(\S+)\s*(.*)$", line)
                if not m or not NAME_RE.fullmatch(m.group(1)):
                    raise StringFileError(f"{where}: expected #string NAME")
                current = m.group(1)
                if current == "STR_LANGUAGE_NAME":
                    raise StringFileError(f"{where}: STR_LANGUAGE_NAME comes from #langdef")
                if current not in table.names:
                    table.names.append(current)
                line = m.group(2).strip()
                if not line:
                    continue
            if line.startswith("#language"):
                if current is None:
                    raise StringFileError(f"{where}: #language outside a #string")
                m = re.match(r"#language\s+(\S+)\s*(.*)$", line)
                if not m:
                    raise StringFileError(f"{where}: expected #language TAG \"text\"")
                tag = m.group(1)
                if tag not in table.languages:
                    raise StringFileError(f"{where}: language {tag} has no #langdef")
                text, rest = _unquote(m.group(2), where)
                if rest.strip():
                    raise StringFileError(f"{where}: text after the string")
                if (current, tag) in table.texts:
                    raise StringFileError(f"{where}: {current} has a second {tag} text")
                table.texts[(current, tag)] = text
                continue
            raise StringFileError(f"{where}: expected #langdef, #string or #language")
    if not table.languages:
        raise StringFileError("no #langdef in " + ", ".join(paths))
    return table


def string_id(table, name):
    return table.names.index(name) + 2


def _ucs2(text):
    return text.encode("utf-16-le") + b"\0\0"


def string_package(table, tag):
    """One EFI HII string package (header, string blocks, end block)."""
    language = tag.encode("ascii") + b"\0"
    hdr_size = STRING_PACKAGE_FIXED_HDR + len(language)
    blocks = bytearray()
    texts = [table.language_names[tag]] + [table.texts.get((name, tag)) for name in table.names]
    skip = 0

    def flush_skip():
        nonlocal skip
        while skip:
            if skip <= 0xFF:
                blocks.extend(struct.pack("<BB", SIBT_SKIP1, skip))
                skip = 0
            else:
                count = min(skip, 0xFFFF)
                blocks.extend(struct.pack("<BH", SIBT_SKIP2, count))
                skip -= count

    for text in texts:
        if text is None:
            skip += 1
            continue
        flush_skip()
        blocks.append(SIBT_STRING_UCS2)
        blocks.extend(_ucs2(text))
    blocks.append(SIBT_END)
    length = hdr_size + len(blocks)
    if length > MAX_PACKAGE_LENGTH:
        raise StringFileError(f"string package {tag} is larger than a package can be")
    header = struct.pack("<I", (PACKAGE_TYPE_STRINGS << 24) | length)
    header += struct.pack("<II", hdr_size, hdr_size)
    header += b"\0" * 32
    header += struct.pack("<H", LANGUAGE_NAME_ID)
    header += language
    return header + bytes(blocks)


def package_array(table):
    """The bytes of <BASE_NAME>Strings: UINT32 length, then the packages."""
    body = b"".join(string_package(table, tag) for tag in table.languages)
    return struct.pack("<I", 4 + len(body)) + body


def header_text(base, table, sources):
    guard = re.sub(r"[^A-Za-z0-9]", "_", base).upper() + "_STR_DEFS_H_"
    out = [f"// Generated by scripts/strgather.py from {', '.join(sources)}; do not edit.",
           f"#ifndef {guard}", f"#define {guard}", "", "#include <Base.h>", "",
           ]
    width = max([len(n) for n in table.names] + [len("STR_LANGUAGE_NAME")])
    out.append(f"#define {'STR_LANGUAGE_NAME'.ljust(width)}  0x{LANGUAGE_NAME_ID:04X}")
    for name in table.names:
        out.append(f"#define {name.ljust(width)}  0x{string_id(table, name):04X}")
    out += ["",
            f"// The string packages ({', '.join(table.languages)}) for HiiAddPackages.",
            f"extern UINT8 {base}Strings[];", "", "#endif", ""]
    return "\n".join(out)


def source_text(base, table, sources):
    data = package_array(table)
    out = [f"// Generated by scripts/strgather.py from {', '.join(sources)}; do not edit.",
           f"#include \"{base}StrDefs.h\"", "",
           f"UINT8 {base}Strings[] = {{"]
    for i in range(0, len(data), 16):
        out.append("  " + " ".join(f"0x{b:02X}," for b in data[i:i + 16]))
    out += ["};", "",
            f"static_assert (sizeof ({base}Strings) == {len(data)}, \"string packages\");", ""]
    return "\n".join(out)


def generate(base, outdir, paths, display_names=None):
    """Write <base>StrDefs.h and <base>Strings.cpp into outdir."""
    table = parse(paths)
    names = display_names or [os.path.basename(p) for p in paths]
    write_if_changed(os.path.join(outdir, f"{base}StrDefs.h"), header_text(base, table, names))
    write_if_changed(os.path.join(outdir, f"{base}Strings.cpp"), source_text(base, table, names))
    return table


def main():
    if len(sys.argv) < 4:
        sys.exit("usage: strgather.py BASE_NAME OUTDIR FILE...")
    try:
        generate(sys.argv[1], sys.argv[2], sys.argv[3:])
    except (StringFileError, OSError, UnicodeDecodeError) as e:
        sys.exit(f"strgather: {e}")


if __name__ == "__main__":
    main()
