#!/usr/bin/env python3
"""Read the platform description, the flash description and every module
description, and write what the CMake build needs for one build flavour:

  <out>/Modules.cmake     one zv_library() per library instance and one
                          zv_image() per image, with its library closure
  <out>/AutoGen.h         the PCD macros (fixed values, patchable values and
                          dynamic tokens), force-included into every
                          firmware source
  <out>/<Image>/AutoGen.cpp
                          the library constructor and destructor lists in
                          the image's fixed order and the entry dispatch
  <out>/Pcd.json          dynamic PCD tokens with their defaults and, for
                          dynamic-ex ones, their token space (host only)
  <out>/Flash.txt         the images of the flash description, in order
  <out>/FvFiles.txt       its files of raw data: GUID, file type, section
                          type and the path of each section's contents (a
                          section given as ASL source, .asl or .aslc, is
                          the table iasl compiles from it at build time,
                          <out>/Acpi/<name>.aml, zv_acpi_table())
  <out>/<Module>/<Module>StrDefs.h, <Module>Strings.cpp
                          the string ids and HII string packages of a
                          module or library with [Strings] (strgather.py)

A component's block in Platform.dsc lists its constructor order and may
then carry, as EDK II's component sections do:
  <LibraryClasses> <LibraryClasses.Host> <LibraryClasses.Target>
                          Class|path.inf lines that override the platform's
                          instances for this image's whole closure
  <Defines>               IMAGE_NAME = Name: build the module under another
                          image name (the same module can then be listed
                          twice, e.g. once with other library instances)
  <PcdsFixedAtBuild>      Name|Value lines: another value of a fixed PCD of
                          [PcdsFixedAtBuild] for the module's own sources
                          in this image (its libraries keep the platform's)
A module under [Components.Code] builds only its code library <Name>Code
(for white-box tests) until its image is made.
A library's [Link.Host] section names system libraries (crypto -> -lcrypto)
that every host image linking it is linked with.

The build never repeats what these files say; it includes Modules.cmake.
"""

import json
import os
import re
import sys

import strgather
from genfiles import write_if_changed

GUID_RE = r"[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}"

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class DescError(Exception):
    pass


def strip_comment(line):
    # '#' starts a comment everywhere except inside quotes.
    out, quote = [], None
    for ch in line:
        if quote:
            out.append(ch)
            if ch == quote:
                quote = None
        elif ch in "\"'":
            quote = ch
            out.append(ch)
        elif ch == "#":
            break
        else:
            out.append(ch)
    return "".join(out).strip()


def read_sections(path):
    """Return [(section, [lines])] keeping order; section names keep their
    dotted qualifiers (Sources.Host)."""
    sections, current = [], None
    with open(path, encoding="utf-8") as f:
        for n, raw in enumerate(f, 1):
            line = strip_comment(raw)
            if not line:
                continue
            m = re.fullmatch(r"\[([A-Za-z0-9_.]+)\]", line)
            if m:
                current = (m.group(1), [])
                sections.append(current)
                continue
            if current is None:
                raise DescError(f"{path}:{n}: text outside a section")
            current[1].append((n, line))
    return sections


class Inf:
    def __init__(self, relpath):
        self.relpath = relpath
        self.path = os.path.join(TOP, relpath)
        if not os.path.isfile(self.path):
            raise DescError(f"module description not found: {relpath}")
        self.dir = os.path.dirname(relpath)
        self.defines = {}
        self.sources = {"": [], "Host": [], "Target": []}
        self.strings = []
        self.classes = []
        self.link = []
        for name, lines in read_sections(self.path):
            base, _, qual = name.partition(".")
            if base == "Defines":
                for n, line in lines:
                    if "=" not in line:
                        raise DescError(f"{self.path}:{n}: expected NAME = VALUE")
                    k, v = (s.strip() for s in line.split("=", 1))
                    self.defines[k] = v
            elif base == "Sources":
                if qual not in self.sources:
                    raise DescError(f"{self.path}: unknown section [{name}]")
                self.sources[qual] += [l for _, l in lines]
            elif base == "Strings":
                self.strings += [l for _, l in lines]
            elif base == "LibraryClasses":
                self.classes += [l for _, l in lines]
            elif base == "Link" and qual == "Host":
                self.link += [l for _, l in lines]
            else:
                raise DescError(f"{self.path}: unknown section [{name}]")
        self.name = self.defines.get("BASE_NAME")
        if not self.name:
            raise DescError(f"{self.path}: BASE_NAME missing")
        self.type = self.defines.get("MODULE_TYPE", "BASE")
        self.library_class = self.defines.get("LIBRARY_CLASS")
        self.constructor = self.defines.get("CONSTRUCTOR")
        self.destructor = self.defines.get("DESTRUCTOR")
        self.entry = self.defines.get("ENTRY_POINT")
        if not self.library_class and not self.entry:
            raise DescError(f"{self.path}: a module needs ENTRY_POINT")
        for q, files in self.sources.items():
            for s in files:
                if not os.path.isfile(os.path.join(TOP, self.dir, s)):
                    raise DescError(f"{self.path}: source not found: {s}")
        for s in self.strings:
            if not os.path.isfile(os.path.join(TOP, self.dir, s)):
                raise DescError(f"{self.path}: string file not found: {s}")

    def files(self, flavour, kinds=(".c", ".cpp", ".S")):
        out = []
        for s in self.sources[""] + self.sources[flavour.capitalize()]:
            if os.path.splitext(s)[1] in kinds:
                out.append(os.path.join(self.dir, s).replace(os.sep, "/"))
        return out


class Dsc:
    def __init__(self, path):
        self.path = path
        self.classmap = {"": {}, "Host": {}, "Target": {}}
        self.fixed = []      # (name, type, value)
        self.patchable = []  # (name, type, value)
        self.dynamic = []    # (name, token, type, default)
        self.dynamic_ex = []  # (name, token space GUID, token, type, default)
        # (relpath, [ctor order classes], group, {flavour: {class: inf}}, image name or None)
        self.components = []
        for name, lines in read_sections(path):
            base, _, qual = name.partition(".")
            if base == "Defines":
                continue
            if base == "LibraryClasses":
                if qual not in self.classmap:
                    raise DescError(f"{path}: unknown section [{name}]")
                for n, line in lines:
                    cls, _, inf = line.partition("|")
                    if not inf:
                        raise DescError(f"{path}:{n}: expected Class|path.inf")
                    self.classmap[qual][cls.strip()] = inf.strip()
            elif base in ("PcdsFixedAtBuild", "PcdsPatchableInModule"):
                for n, line in lines:
                    parts = [p.strip() for p in line.split("|")]
                    if len(parts) != 3:
                        raise DescError(f"{path}:{n}: expected Name|Type|Value")
                    (self.fixed if base == "PcdsFixedAtBuild" else self.patchable).append(tuple(parts))
            elif base == "PcdsDynamic":
                for n, line in lines:
                    parts = [p.strip() for p in line.split("|")]
                    if len(parts) != 4:
                        raise DescError(f"{path}:{n}: expected Name|Token|Type|Default")
                    self.dynamic.append((parts[0], int(parts[1], 0), parts[2], parts[3]))
            elif base == "PcdsDynamicEx":
                for n, line in lines:
                    parts = [p.strip() for p in line.split("|")]
                    if len(parts) != 5 or not re.fullmatch(GUID_RE, parts[1]):
                        raise DescError(f"{path}:{n}: expected Name|TokenSpaceGuid|Token|Type|Default")
                    self.dynamic_ex.append((parts[0], parts[1].upper(), int(parts[2], 0), parts[3], parts[4]))
            elif base == "Components":
                group = qual or "Firmware"
                it = iter(lines)
                for n, line in it:
                    if line.endswith("{"):
                        inf = line[:-1].strip()
                        order = []
                        overrides = {"": {}, "Host": {}, "Target": {}}
                        image_name = None
                        pcds = []
                        part = None  # None: the constructor order
                        for n2, l2 in it:
                            if l2 == "}":
                                break
                            m = re.fullmatch(r"<([A-Za-z.]+)>", l2)
                            if m:
                                part = m.group(1)
                                sub, _, subqual = part.partition(".")
                                if not ((sub == "LibraryClasses" and subqual in overrides)
                                        or part in ("Defines", "PcdsFixedAtBuild")):
                                    raise DescError(f"{path}:{n2}: unknown component section <{part}>")
                                continue
                            if part is None:
                                order += l2.split()
                            elif part == "Defines":
                                key, _, value = (x.strip() for x in l2.partition("="))
                                if key != "IMAGE_NAME" or not value:
                                    raise DescError(f"{path}:{n2}: expected IMAGE_NAME = Name")
                                image_name = value
                            elif part == "PcdsFixedAtBuild":
                                pcd, _, value = (x.strip() for x in l2.partition("|"))
                                if not value:
                                    raise DescError(f"{path}:{n2}: expected Name|Value")
                                pcds.append((pcd, value))
                            else:
                                cls, _, lib = (x.strip() for x in l2.partition("|"))
                                if not lib:
                                    raise DescError(f"{path}:{n2}: expected Class|path.inf")
                                overrides[part.partition(".")[2]][cls] = lib
                        else:
                            raise DescError(f"{path}:{n}: unclosed block")
                        self.components.append((inf, order, group, overrides, image_name, pcds))
                    else:
                        self.components.append((line, [], group, None, None, []))
            else:
                raise DescError(f"{path}: unknown section [{name}]")

    def instance(self, cls, flavour, overrides=None):
        if overrides:
            for scope in (flavour.capitalize(), ""):
                if cls in overrides[scope]:
                    return overrides[scope][cls]
        m = self.classmap[flavour.capitalize()]
        if cls in m:
            return m[cls]
        if cls in self.classmap[""]:
            return self.classmap[""][cls]
        return None


def read_fdf(path):
    """The images of the flash description, and its files of raw data:
      FILE <type> = <GUID> {
        SECTION <type> = <path of the section's contents>
      }"""
    images, files = [], []
    for name, lines in read_sections(path):
        if not name.startswith("FV"):
            raise DescError(f"{path}: unknown section [{name}]")
        it = iter(lines)
        for n, line in it:
            m = re.fullmatch(r"FILE\s+(\w+)\s*=\s*([0-9A-Fa-f]{8}(?:-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12})\s*\{", line)
            if not m:
                images.append(line)
                continue
            sections = []
            for n2, l2 in it:
                if l2 == "}":
                    break
                sm = re.fullmatch(r"SECTION\s+(\w+)\s*=\s*(\S+)", l2)
                if not sm:
                    raise DescError(f"{path}:{n2}: expected SECTION <type> = <file>")
                if not os.path.isfile(os.path.join(TOP, sm.group(2))):
                    raise DescError(f"{path}:{n2}: file not found: {sm.group(2)}")
                sections.append((sm.group(1), sm.group(2)))
            else:
                raise DescError(f"{path}:{n}: unclosed FILE block")
            files.append((m.group(2).upper(), m.group(1), sections))
    return images, files


PCD_TYPES = {
    "BOOLEAN": ("BOOL", "BOOLEAN"),
    "UINT8": ("8", "UINT8"),
    "UINT16": ("16", "UINT16"),
    "UINT32": ("32", "UINT32"),
    "UINT64": ("64", "UINT64"),
    "VOID*": ("PTR", "VOID *"),
}


def pcd_literal(ctype, value):
    if ctype == "BOOLEAN":
        return "((BOOLEAN)1)" if value.upper() == "TRUE" else "((BOOLEAN)0)"
    if ctype == "VOID*":
        return value
    suffix = "ULL" if ctype == "UINT64" else "U"
    return f"(({PCD_TYPES[ctype][1]}){value}{suffix})"


def autogen_header(dsc):
    out = ["// Generated from the platform description; do not edit.",
           "#ifndef ZV_AUTOGEN_H_", "#define ZV_AUTOGEN_H_", ""]
    for name, ctype, value in dsc.fixed:
        if ctype not in PCD_TYPES:
            raise DescError(f"PCD {name}: unknown type {ctype}")
        mode = PCD_TYPES[ctype][0]
        # An image may give its own sources another value (-D).
        out.append(f"#ifndef _PCD_VALUE_{name}")
        out.append(f"#define _PCD_VALUE_{name} {pcd_literal(ctype, value)}")
        out.append("#endif")
        out.append(f"#define _PCD_GET_MODE_{mode}_{name} _PCD_VALUE_{name}")
    out.append("")
    # A patchable PCD is a variable of its own in each image, which a tool
    # (the host platform, when asked) may change in the loaded image before
    # it runs; the symbol is exported for that on the host.
    if dsc.patchable:
        out += ["#if defined(__ELF__)",
                "#define ZV_PATCHABLE_PCD __attribute__((weak, visibility(\"default\")))",
                "#else",
                "#define ZV_PATCHABLE_PCD inline",
                "#endif"]
    for name, ctype, value in dsc.patchable:
        if ctype not in PCD_TYPES or ctype in ("VOID*", "BOOLEAN"):
            raise DescError(f"PCD {name}: unsupported patchable type {ctype}")
        mode = PCD_TYPES[ctype][0]
        builtin = f"__UINT{mode}_TYPE__"
        out.append(f"ZV_PATCHABLE_PCD {builtin} _gPcd_BinaryPatch_{name} = {value}{'ULL' if mode == '64' else 'U'};")
        out.append(f"#define _PCD_VALUE_{name} _gPcd_BinaryPatch_{name}")
        out.append(f"#define _PCD_GET_MODE_{mode}_{name} _gPcd_BinaryPatch_{name}")
    out.append("")
    for name, token, ctype, default in dsc.dynamic:
        if ctype not in PCD_TYPES or ctype == "VOID*":
            raise DescError(f"PCD {name}: unsupported dynamic type {ctype}")
        mode = PCD_TYPES[ctype][0]
        fn = "Bool" if mode == "BOOL" else mode
        out.append(f"#define _PCD_TOKEN_{name} {token}U")
        out.append(f"#define _PCD_GET_MODE_{mode}_{name} LibPcdGet{fn} (_PCD_TOKEN_{name})")
        out.append(f"#define _PCD_SET_MODE_{mode}_S_{name}(Value) LibPcdSet{fn}S (_PCD_TOKEN_{name}, (Value))")
    for name, space, token, ctype, default in dsc.dynamic_ex:
        if ctype != "BOOLEAN":
            raise DescError(f"PCD {name}: unsupported dynamic-ex type {ctype}")
        out.append(f"#define _PCD_TOKEN_{name} {token}U")
        out.append(f"#define _PCD_TOKEN_EX_{name}(Guid) {token}U")
    out += ["", "#endif", ""]
    return "\n".join(out)


def constructors_header(libs):
    """Declarations of every library constructor and destructor, for host
    white-box tests that construct a module's libraries as its image would."""
    sig = "EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable"
    out = ["// Generated from the module descriptions; do not edit.",
           "#ifndef ZV_LIBRARY_CONSTRUCTORS_H_", "#define ZV_LIBRARY_CONSTRUCTORS_H_", "",
           "#include <Uefi.h>", ""]
    names = sorted({n for lib in libs for n in (lib.constructor, lib.destructor) if n})
    out += [f"EFI_STATUS EFIAPI {name} ({sig});" for name in names]
    out += ["", "#endif", ""]
    return "\n".join(out)


def autogen_image(inf, ctor_libs, dtor_libs):
    sig = "EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable"
    out = ["// Generated from the module and platform descriptions; do not edit.",
           "#include <Uefi.h>", ""]
    for lib in ctor_libs:
        out.append(f"EFI_STATUS EFIAPI {lib.constructor} ({sig});")
    for lib in dtor_libs:
        out.append(f"EFI_STATUS EFIAPI {lib.destructor} ({sig});")
    out.append(f"EFI_STATUS EFIAPI {inf.entry} ({sig});")
    out += ["",
            "extern const UINT32 _gUefiDriverRevision;",
            "const UINT32 _gUefiDriverRevision = 0;",
            "",
            f"VOID EFIAPI ProcessLibraryConstructorList ({sig})",
            "{"]
    for lib in ctor_libs:
        out.append(f"  {lib.constructor} (ImageHandle, SystemTable);")
    out += ["}", "", f"VOID EFIAPI ProcessLibraryDestructorList ({sig})", "{"]
    for lib in dtor_libs:
        out.append(f"  {lib.destructor} (ImageHandle, SystemTable);")
    out += ["}", "", f"EFI_STATUS EFIAPI ProcessModuleEntryPointList ({sig})", "{",
            f"  return {inf.entry} (ImageHandle, SystemTable);", "}", ""]
    return "\n".join(out)


IMAGE_TYPES = {
    "DXE_DRIVER": ("efi_boot_service_driver", 11),
    "UEFI_DRIVER": ("efi_boot_service_driver", 11),
    "DXE_RUNTIME_DRIVER": ("efi_runtime_driver", 12),
    "UEFI_APPLICATION": ("efi_application", 10),
}


ASL_SOURCES = (".asl", ".aslc")


def override_fv_files(fv_files, overrides):
    """Replace the sections of described files: each override is
    GUID=path[,path...] (raw contents, or ASL sources), a build setting."""
    for item in overrides:
        m = re.fullmatch(r"([0-9A-Fa-f]{8}(?:-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12})=(.+)", item)
        if not m:
            raise DescError(f"firmware volume file setting {item!r}: expected GUID=path[,path...]")
        guid, paths = m.group(1).upper(), [p for p in m.group(2).split(",") if p]
        for p in paths:
            if not os.path.isfile(os.path.join(TOP, p)):
                raise DescError(f"firmware volume file setting: file not found: {p}")
        for i, (g, ftype, _) in enumerate(fv_files):
            if g == guid:
                fv_files[i] = (g, ftype, [("RAW", os.path.abspath(os.path.join(TOP, p))) for p in paths])
                break
        else:
            raise DescError(f"firmware volume file setting: Platform.fdf has no file {guid}")
    return fv_files


def acpi_sections(fv_files, outdir):
    """Map each ASL section to the table iasl makes of it; return the
    zv_acpi_table() calls."""
    calls, outputs = [], set()
    for i, (guid, ftype, sections) in enumerate(fv_files):
        mapped = []
        for stype, spath in sections:
            if spath.endswith(ASL_SOURCES):
                stem = os.path.splitext(os.path.basename(spath))[0]
                aml = os.path.join(outdir, "Acpi", stem + ".aml")
                if aml in outputs:
                    raise DescError(f"Platform.fdf: two ASL sections named {stem}")
                outputs.add(aml)
                calls.append(f"zv_acpi_table({aml} {os.path.join(TOP, spath)})")
                spath = aml
            mapped.append((stype, spath))
        fv_files[i] = (guid, ftype, mapped)
    return calls


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("host", "target"):
        sys.exit("usage: genbuild.py host|target OUTDIR [GUID=path[,path...]...]")
    flavour, outdir = sys.argv[1], sys.argv[2]
    dsc = Dsc(os.path.join(TOP, "Platform.dsc"))
    flash, fv_files = read_fdf(os.path.join(TOP, "Platform.fdf"))
    fv_files = override_fv_files(fv_files, sys.argv[3:])
    acpi_calls = acpi_sections(fv_files, outdir)

    infs = {}

    def load(rel):
        if rel not in infs:
            infs[rel] = Inf(rel)
        return infs[rel]

    def resolve(inf, cls, overrides=None):
        rel = dsc.instance(cls, flavour, overrides)
        if rel is None:
            raise DescError(f"{inf.relpath}: no {flavour} instance of library class {cls}")
        lib = load(rel)
        if lib.library_class != cls:
            raise DescError(f"{rel}: instance of {lib.library_class}, not {cls}")
        return lib

    def closure(inf, overrides=None):
        seen, order = set(), []

        def visit(m):
            for cls in m.classes:
                lib = resolve(m, cls, overrides)
                if lib.relpath not in seen:
                    seen.add(lib.relpath)
                    visit(lib)
                    order.append(lib)
        visit(inf)
        return order

    def deps_of(lib, overrides=None):
        return [resolve(lib, c, overrides) for c in lib.classes]

    def zv_library(lib):
        link = f" LINK {' '.join(lib.link)}" if lib.link and flavour == "host" else ""
        return f"zv_library({lib.name} \"{lib.dir}\" SOURCES {' '.join(lib.files(flavour))}{link})"

    cm = ["# Generated by scripts/genbuild.py; do not edit.", ""]
    desc_files = {os.path.join(TOP, "Platform.dsc"), os.path.join(TOP, "Platform.fdf"),
                  os.path.join(TOP, "scripts", "strgather.py")}

    def strings(inf, target):
        # A module's string files become its string ids and packages.
        if not inf.strings:
            return
        paths = [os.path.join(TOP, inf.dir, f) for f in inf.strings]
        try:
            strgather.generate(inf.name, os.path.join(outdir, inf.name), paths,
                               [os.path.join(inf.dir, f).replace(os.sep, "/") for f in inf.strings])
        except strgather.StringFileError as e:
            raise DescError(str(e))
        desc_files.update(paths)
        cm.append(f"zv_strings({target} {inf.name})")
    libs_done = set()
    images = []
    for rel, order, group, overrides, image_name, pcds in dsc.components:
        inf = load(rel)
        if inf.type not in IMAGE_TYPES:
            raise DescError(f"{rel}: MODULE_TYPE {inf.type} is not an image type")
        name = image_name or inf.name
        if group == "Code":
            # A module written in steps: its code library and the libraries
            # it links build (white-box tests use them); no image yet.
            for lib in closure(inf, overrides):
                if lib.relpath not in libs_done:
                    libs_done.add(lib.relpath)
                    cm.append(zv_library(lib))
                    strings(lib, lib.name)
            cm.append(f"zv_code({name} \"{inf.dir}\" SOURCES {' '.join(inf.files(flavour))})")
            strings(inf, name + "Code")
            continue
        if name in {i[0] for i in images}:
            raise DescError(f"Platform.dsc: two images named {name} (give one an IMAGE_NAME)")
        libs = closure(inf, overrides)
        # Constructor order: the classes the platform lists, each after the
        # libraries it depends on; constructors nobody listed follow their
        # dependencies in link order.
        by_class = {l.library_class: l for l in libs}
        for cls in order:
            if cls not in by_class:
                raise DescError(f"Platform.dsc: {name} lists {cls}, which it does not link")
        placed, ctor_libs = set(), []

        def place(lib):
            if lib.relpath in placed:
                return
            placed.add(lib.relpath)
            for d in deps_of(lib, overrides):
                place(d)
            if lib.constructor:
                ctor_libs.append(lib)
        for cls in order:
            place(by_class[cls])
        unlisted = [l for l in libs if l.constructor and l.relpath not in placed]
        if unlisted and order:
            names = ", ".join(l.library_class for l in unlisted)
            raise DescError(f"Platform.dsc: {name} ({flavour}) does not place the constructors of {names}")
        for l in libs:
            place(l)
        dtor_libs = [l for l in reversed(ctor_libs + [l for l in libs if l not in ctor_libs])
                     if l.destructor]
        write_if_changed(os.path.join(outdir, name, "AutoGen.cpp"),
                         autogen_image(inf, ctor_libs, dtor_libs))
        for lib in libs:
            if lib.relpath not in libs_done:
                libs_done.add(lib.relpath)
                cm.append(zv_library(lib))
                strings(lib, lib.name)
        subsystem, num = IMAGE_TYPES[inf.type]
        fixed = {pcd: ctype for pcd, ctype, _ in dsc.fixed}
        defines = []
        for pcd, value in pcds:
            if fixed.get(pcd) in (None, "VOID*"):
                raise DescError(f"Platform.dsc: {name} sets {pcd}, which is no number PCD of [PcdsFixedAtBuild]")
            defines.append(f"\"_PCD_VALUE_{pcd}={pcd_literal(fixed[pcd], value)}\"")
        cm.append(f"zv_image({name} \"{inf.dir}\" {inf.type} {group}"
                  f" SOURCES {' '.join(inf.files(flavour))}"
                  f" LIBS {' '.join(l.name for l in libs)}"
                  + (f" DEFINES {' '.join(defines)}" if defines else "") + ")")
        strings(inf, name + "Code")
        images.append((name, group, rel))

    # Library instances that no image links yet still build (and carry
    # their unit tests): every instance mapped for this flavour.
    for m in (dsc.classmap[""], dsc.classmap[flavour.capitalize()]):
        for cls, rel in m.items():
            if dsc.instance(cls, flavour) != rel:
                continue
            lib = load(rel)
            if lib.relpath not in libs_done:
                libs_done.add(lib.relpath)
                cm.append(zv_library(lib))
                strings(lib, lib.name)
    for inf in list(infs.values()):
        for cls in inf.classes:
            resolve(inf, cls)
        desc_files.add(inf.path)
        cm.append(f"set(ZV_CLOSURE_{inf.name} {' '.join(l.name for l in closure(inf))})")

    names = {i[0] for i in images}
    for rel in flash:
        inf = load(rel)
        if inf.name not in names:
            raise DescError(f"Platform.fdf: {rel} is not a component of Platform.dsc")

    cm.extend(acpi_calls)
    cm.append("")
    cm.append("set(ZV_DESCRIPTION_FILES " + " ".join(sorted(f.replace(os.sep, "/") for f in desc_files)) + ")")
    write_if_changed(os.path.join(outdir, "Modules.cmake"), "\n".join(cm) + "\n")
    write_if_changed(os.path.join(outdir, "AutoGen.h"), autogen_header(dsc))
    write_if_changed(os.path.join(outdir, "LibraryConstructors.h"),
                     constructors_header([i for i in infs.values() if i.library_class]))
    write_if_changed(os.path.join(outdir, "Pcd.json"), json.dumps(
        [{"name": n, "token": t, "type": ty, "default": d} for n, t, ty, d in dsc.dynamic] +
        [{"name": n, "tokenSpace": g, "token": t, "type": ty, "default": d}
         for n, g, t, ty, d in dsc.dynamic_ex], indent=1) + "\n")
    write_if_changed(os.path.join(outdir, "Images.txt"),
                     "".join(f"{n} {load(r).type} {g}\n" for n, g, r in images))
    write_if_changed(os.path.join(outdir, "Flash.txt"),
                     "".join(load(rel).name + "\n" for rel in flash))
    write_if_changed(os.path.join(outdir, "FvFiles.txt"),
                     "".join(f"{guid} {ftype} {stype} {os.path.join(TOP, spath)}\n"
                             for guid, ftype, sections in fv_files for stype, spath in sections))


if __name__ == "__main__":
    try:
        main()
    except DescError as e:
        sys.exit(f"genbuild: {e}")
