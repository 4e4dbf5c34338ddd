#!/usr/bin/env python3
"""Boot QEMU's virt machine with Debian's AArch64 UEFI firmware and run
test applications of ours from the UEFI shell.

usage: run-qemu.py [--expect-file FILE] [--expect-line REGEX]... [--expect-lines-from FILE]
                   [--script FILE] [--file PATH[=NAME]]... [--qemu-arg ARG]...
                   [--timeout SECONDS] [--log FILE]
                   [--input FILE] [--arrow-from FILE] [--screens DIR]
                   IMAGE.efi[=NAME.efi] [...]

The images are put on a FAT folder (under NAME.efi when given) with a
startup.nsh that runs each in turn and powers the machine off; with
--script, the shell commands of that file run instead of the images
(between "fs0:" and the power-off). --file puts other files on the folder
(a chip image, say); --qemu-arg adds arguments to QEMU's command line
(-smbios options, say). The machine has no network and a RAM
frame buffer (so the firmware offers a graphics output protocol); the
serial console is captured. A test application prints

    CHECK <name> PASS ...
    CHECK <name> FAIL ...
    CHECKS DONE <n>

The run passes when every check named in the expect file (one name a line,
'#' starts a comment, words after the name are ignored) has a PASS line, no check failed, "CHECKS DONE"
counts the checks seen, and every --expect-line pattern matches a line of
the serial output (--expect-lines-from: more such patterns, one a line of
the file). On failure the serial output is printed.

When an expect file is given, or no --expect-line, the run also needs the
CHECK lines above; with --expect-line alone the patterns decide.

The machine has a virtio RNG, so that the firmware offers the random
number generator protocol.

--input FILE drives the machine through QMP while it runs, one step a line
('#' starts a comment):

    wait-serial REGEX      until a serial line matches (within the time bound)
    pause MS               let that much time pass
    move X Y               the tablet to X, Y (0..32767 each)
    down BUTTON / up BUTTON    left, right or middle
    type TEXT              keys of QEMU's USB keyboard (the machine needs
                           -device usb-kbd): characters as typed, {Name}
                           for a key of its own ({Enter}, {Esc}, {Up},
                           {Down}, {Left}, {Right}, {Tab}, {Backspace},
                           {F10}, ...); a pause of 80 ms after each key
    screendump NAME        the screen into NAME.ppm (in --screens DIR, or
                           the run's temporary folder)
    expect-arrow NAME X Y  the arrow of --arrow-from (a C source whose
                           16-character rows of B, W and . draw it: black,
                           white, clear) lies in screen NAME with its tip
                           at X, Y

A step that fails stops the input and fails the run.
"""

import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

FIRMWARE_CODE = "/usr/share/AAVMF/AAVMF_CODE.fd"
FIRMWARE_VARS = "/usr/share/AAVMF/AAVMF_VARS.fd"
QEMU = "qemu-system-aarch64"

# What the firmware prints when it stops on a fault; nothing useful comes
# after it, so the run ends early instead of waiting for the time bound.
FATAL = re.compile(r"Synchronous Exception|ASSERT \[|!!!! .* Exception")

# QEMU looks for a legacy VGA option ROM for ramfb, which an AArch64 machine
# never uses.
HARMLESS = re.compile(r"vgabios-ramfb\.bin")

ANSI = re.compile(r"\x1b\[[0-9;=?]*[A-Za-z]|\x1b[()][A-Za-z0-9]")
CHECK_LINE = re.compile(r"^CHECK (\S+) (PASS|FAIL)\b(.*)$")
DONE_LINE = re.compile(r"^CHECKS DONE (\d+)")


def read_expected(path):
    names = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if words:
                names.append(words[0])  # a mark after the name is for the host run
    return names


def console_lines(raw):
    """The serial output as text lines, without terminal escapes."""
    text = ANSI.sub("", raw.decode("utf-8", "replace"))
    return [line.strip() for line in re.split(r"\r\n|\n|\r", text)]


def judge(lines, expected, patterns=(), need_checks=True):
    """Return a list of problems; empty when the run passed."""
    problems = []
    for pattern in patterns:
        if not any(re.search(pattern, line) for line in lines):
            problems.append(f"no serial line matches {pattern!r}")
    results = {}
    done = None
    for line in lines:
        m = CHECK_LINE.match(line)
        if m:
            name, verdict = m.group(1), m.group(2)
            if name in results:
                problems.append(f"check {name} reported twice")
            results[name] = verdict
            if verdict == "FAIL":
                problems.append(f"check {name} failed:{m.group(3)}")
            continue
        m = DONE_LINE.match(line)
        if m:
            done = int(m.group(1))
    if not need_checks and not results and done is None:
        return problems
    if not results:
        problems.append("no CHECK line at all (the application did not run, or stopped at once)")
    else:
        for name in expected:
            if name not in results:
                problems.append(f"check {name} missing")
    for name in results:
        if expected and name not in expected:
            problems.append(f"check {name} is not in the expected list")
    if done is None:
        problems.append("no 'CHECKS DONE' line (the application did not finish)")
    elif done != len(results):
        problems.append(f"CHECKS DONE {done}, but {len(results)} check lines were seen")
    return problems


def split_image(image):
    """IMAGE.efi or IMAGE.efi=NAME.efi: the file and its name on the volume."""
    path, _, name = image.partition("=")
    return path, name or os.path.basename(path)


def make_fat_folder(folder, images, commands=None, files=()):
    names = []
    for image in images:
        path, name = split_image(image)
        shutil.copyfile(path, os.path.join(folder, name))
        names.append(name)
    for extra in files:
        path, name = split_image(extra)
        shutil.copyfile(path, os.path.join(folder, name))
    script = ["@echo -off", "fs0:"] + (commands if commands is not None else names) + ["reset -s", ""]
    with open(os.path.join(folder, "startup.nsh"), "w", newline="\r\n") as f:
        f.write("\n".join(script))


ARROW_ROW = re.compile(r'^\s*"([BW.]{16})",')


def read_arrow(path):
    """The arrow's rows from a C source: 16 rows of B (black), W (white), ."""
    with open(path, encoding="utf-8") as f:
        rows = [m.group(1) for m in map(ARROW_ROW.match, f) if m]
    if len(rows) != 16:
        raise ValueError(f"{path}: {len(rows)} arrow rows, 16 expected")
    return rows


def read_ppm(path):
    """(width, height, RGB bytes) of a binary PPM as QEMU's screendump writes it."""
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError(f"{path}: not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:pos + 1 + width * height * 3]


def arrow_mismatches(ppm, arrow, x, y):
    """Pixels of the arrow with the tip at x, y that the screen does not show."""
    width, height, rgb = ppm
    wrong = 0
    for row, marks in enumerate(arrow):
        for column, mark in enumerate(marks):
            if mark == "." or x + column >= width or y + row >= height:
                continue
            i = ((y + row) * width + x + column) * 3
            want = b"\x00\x00\x00" if mark == "B" else b"\xff\xff\xff"
            wrong += rgb[i:i + 3] != want
    return wrong


class Qmp:
    """A QMP connection: commands and their answers, events skipped."""

    def __init__(self, path, deadline):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        self.file = self.sock.makefile("rwb")
        self.read()  # the greeting
        self.command("qmp_capabilities")

    def read(self):
        line = self.file.readline()
        if not line:
            raise OSError("QMP connection closed")
        return json.loads(line)

    def command(self, name, **arguments):
        message = {"execute": name}
        if arguments:
            message["arguments"] = arguments
        self.file.write(json.dumps(message).encode() + b"\n")
        self.file.flush()
        while True:
            answer = self.read()
            if "return" in answer:
                return answer["return"]
            if "error" in answer:
                raise OSError(f"QMP {name}: {answer['error'].get('desc', answer['error'])}")

    def close(self):
        self.file.close()
        self.sock.close()


def read_input(path):
    steps = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split(None, 1)
            if words:
                steps.append((number, words[0], words[1].strip() if len(words) > 1 else ""))
    return steps


NAMED_KEYS = {"enter": "ret", "esc": "esc", "up": "up", "down": "down", "left": "left", "right": "right",
              "tab": "tab", "backspace": "backspace", "space": "spc", "pgup": "pgup", "pgdn": "pgdn",
              "home": "home", "end": "end", "delete": "delete"}
SHIFTED = {"!": "1", "@": "2", "#": "3", "$": "4", "%": "5", "^": "6", "&": "7", "*": "8", "(": "9", ")": "0",
           "_": "minus", "+": "equal", "{": "bracket_left", "}": "bracket_right", ":": "semicolon",
           '"': "apostrophe", "<": "comma", ">": "dot", "?": "slash", "~": "grave_accent", "|": "backslash"}
PLAIN = {"-": "minus", "=": "equal", "[": "bracket_left", "]": "bracket_right", ";": "semicolon",
         "'": "apostrophe", ",": "comma", ".": "dot", "/": "slash", "`": "grave_accent", "\\": "backslash",
         " ": "spc"}


def key_combos(text):
    """The QEMU key codes (a list of qcodes pressed together) for each key of
    a type step's text."""
    combos = []
    pos = 0
    while pos < len(text):
        char = text[pos]
        if char == "{":
            end = text.find("}", pos)
            if end < 0:
                raise ValueError(f"no closing brace in {text!r}")
            name = text[pos + 1:end].lower()
            if name in NAMED_KEYS:
                combos.append([NAMED_KEYS[name]])
            elif re.fullmatch(r"f([1-9]|1[0-2])", name):
                combos.append([name])
            else:
                raise ValueError(f"unknown key {{{name}}}")
            pos = end + 1
            continue
        if char.isascii() and (char.islower() or char.isdigit()):
            combos.append([char])
        elif char.isascii() and char.isupper():
            combos.append(["shift", char.lower()])
        elif char in SHIFTED:
            combos.append(["shift", SHIFTED[char]])
        elif char in PLAIN:
            combos.append([PLAIN[char]])
        else:
            raise ValueError(f"no key for {char!r}")
        pos += 1
    return combos


def drive(steps, qmp_path, serial, screens, arrow, deadline, problems, log):
    """Run the input steps against the machine; problems gets what failed."""
    qmp = None
    try:
        qmp = Qmp(qmp_path, deadline)
        for number, verb, argument in steps:
            where = f"input line {number} ({verb} {argument})"
            log.append(where)
            if verb == "wait-serial":
                pattern = re.compile(argument)
                while True:
                    with open(serial, "rb") as f:
                        if any(pattern.search(line) for line in console_lines(f.read())):
                            break
                    if time.monotonic() > deadline:
                        raise OSError(f"{where}: no such serial line in time")
                    time.sleep(0.2)
            elif verb == "pause":
                time.sleep(int(argument) / 1000)
            elif verb == "move":
                x, y = (int(v) for v in argument.split())
                qmp.command("input-send-event", events=[
                    {"type": "abs", "data": {"axis": "x", "value": x}},
                    {"type": "abs", "data": {"axis": "y", "value": y}}])
            elif verb in ("down", "up"):
                qmp.command("input-send-event", events=[
                    {"type": "btn", "data": {"down": verb == "down", "button": argument}}])
            elif verb == "type":
                for combo in key_combos(argument):
                    qmp.command("send-key", keys=[{"type": "qcode", "data": k} for k in combo], **{"hold-time": 40})
                    time.sleep(0.08)
            elif verb == "screendump":
                qmp.command("screendump", filename=os.path.join(screens, argument + ".ppm"))
            elif verb == "expect-arrow":
                name, x, y = argument.split()
                if arrow is None:
                    raise OSError(f"{where}: no --arrow-from")
                wrong = arrow_mismatches(read_ppm(os.path.join(screens, name + ".ppm")), arrow, int(x), int(y))
                if wrong:
                    raise OSError(f"{where}: {wrong} pixels of the arrow are not on the screen there")
                log.append(f"{where}: the arrow is there")
            else:
                raise OSError(f"{where}: unknown step")
    except (OSError, ValueError) as error:
        problems.append(str(error))
    finally:
        if qmp is not None:
            qmp.close()


def wait_for_qemu(proc, serial, start, timeout):
    """Wait until QEMU powers off, the firmware stops on a fault or the time
    is up; return how the run ended."""
    fatal_seen_at = None
    done_seen_at = None
    while True:
        try:
            proc.wait(timeout=0.5)
            return f"QEMU exited with status {proc.returncode}"
        except subprocess.TimeoutExpired:
            pass
        elapsed = time.monotonic() - start
        if os.path.exists(serial) and (fatal_seen_at is None or done_seen_at is None):
            with open(serial, "rb") as f:
                text = f.read().decode("utf-8", "replace")
            if fatal_seen_at is None and FATAL.search(text):
                fatal_seen_at = elapsed
            if done_seen_at is None and "CHECKS DONE" in text:
                done_seen_at = elapsed
        if fatal_seen_at is not None and elapsed - fatal_seen_at > 2:
            return "the firmware stopped on a fault"
        if done_seen_at is not None and elapsed - done_seen_at > 30:
            return "the machine did not power off after the checks"
        if elapsed > timeout:
            return f"no power-off within {timeout:g} s"


def run(images, timeout, log_path, commands=None, files=(), qemu_args=(), steps=None, screens=None, arrow=None,
        problems=None, input_log=None):
    """Boot the machine; return (serial output bytes, a note on how it ended).
    With steps, a thread drives the machine over QMP while it runs; what
    fails goes to problems."""
    with tempfile.TemporaryDirectory(prefix="zv-qemu-") as work:
        fat = os.path.join(work, "fat")
        os.mkdir(fat)
        make_fat_folder(fat, images, commands, files)
        # The variable store is written by the run; every run starts from
        # a fresh copy of the empty one.
        vars_copy = os.path.join(work, "vars.fd")
        shutil.copyfile(FIRMWARE_VARS, vars_copy)
        serial = log_path or os.path.join(work, "serial.log")
        if os.path.exists(serial):
            os.remove(serial)
        command = [
            QEMU, "-M", "virt", "-cpu", "cortex-a57", "-m", "1024",
            "-nodefaults", "-display", "none", "-monitor", "none", "-no-reboot",
            "-serial", f"file:{serial}",
            "-device", "ramfb",
            "-device", "virtio-rng-pci",
            "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={FIRMWARE_CODE}",
            "-drive", f"if=pflash,format=raw,unit=1,file={vars_copy}",
            "-drive", f"file=fat:{fat},format=raw,if=virtio,readonly=on",
            "-net", "none",
        ] + list(qemu_args)
        qmp_path = os.path.join(work, "qmp.sock")
        if steps is not None:
            command += ["-qmp", f"unix:{qmp_path},server=on,wait=off"]
        messages = os.path.join(work, "qemu.txt")
        start = time.monotonic()
        with open(messages, "wb") as sink:
            proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=sink, stderr=subprocess.STDOUT)
        driver = None
        if steps is not None:
            driver = threading.Thread(target=drive, daemon=True, args=(
                steps, qmp_path, serial, screens or work, arrow, start + timeout, problems, input_log))
            driver.start()
        try:
            ending = wait_for_qemu(proc, serial, start, timeout)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            if driver is not None:
                driver.join(timeout=5)
                if driver.is_alive():
                    problems.append("the input was still running when the machine stopped")
        with open(messages, encoding="utf-8", errors="replace") as f:
            qemu_messages = "\n".join(line for line in f.read().splitlines()
                                      if line.strip() and not HARMLESS.search(line))
        output = b""
        if os.path.exists(serial):
            with open(serial, "rb") as f:
                output = f.read()
        ending += f" after {time.monotonic() - start:.1f} s"
        if qemu_messages:
            ending += "\nQEMU said: " + qemu_messages
        return output, ending


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("images", nargs="+",
                        help="the .efi images (IMAGE.efi or IMAGE.efi=NAME.efi), run in order unless --script")
    parser.add_argument("--expect-file", help="names of the checks that must pass")
    parser.add_argument("--expect-line", action="append", default=[],
                        help="a regular expression some serial line must match (repeatable)")
    parser.add_argument("--expect-lines-from", action="append", default=[], metavar="FILE",
                        help="a file of such regular expressions, one a line (repeatable)")
    parser.add_argument("--script", help="shell commands to run instead of the images, one a line")
    parser.add_argument("--file", action="append", default=[],
                        help="another file for the FAT folder (PATH or PATH=NAME, repeatable)")
    parser.add_argument("--qemu-arg", action="append", default=[],
                        help="an argument added to QEMU's command line (repeatable)")
    parser.add_argument("--timeout", type=float, default=240, help="seconds before the run is stopped")
    parser.add_argument("--log", help="keep the serial output in this file")
    parser.add_argument("--input", help="QMP steps to drive the machine with while it runs")
    parser.add_argument("--arrow-from", help="a C source with the 16 rows of the pointer's arrow")
    parser.add_argument("--screens", help="keep the screendumps of --input in this folder")
    args = parser.parse_args()

    for path in [FIRMWARE_CODE, FIRMWARE_VARS] + [split_image(i)[0] for i in args.images + args.file]:
        if not os.path.isfile(path):
            sys.exit(f"run-qemu: {path} not found")
    commands = None
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            commands = [line.rstrip("\r\n") for line in f
                        if line.strip() and not line.lstrip().startswith("#")]
    if shutil.which(QEMU) is None:
        sys.exit(f"run-qemu: {QEMU} not found (Debian package qemu-system-arm)")
    expected = read_expected(args.expect_file) if args.expect_file else []
    for path in args.expect_lines_from:
        with open(path, encoding="utf-8") as f:
            args.expect_line += [line.rstrip("\r\n") for line in f if line.strip()]

    steps = read_input(args.input) if args.input else None
    arrow = read_arrow(args.arrow_from) if args.arrow_from else None
    screens = os.path.abspath(args.screens) if args.screens else None
    if screens:
        os.makedirs(screens, exist_ok=True)
    input_problems, input_log = [], []
    output, ending = run(args.images, args.timeout, os.path.abspath(args.log) if args.log else None, commands,
                         args.file, args.qemu_arg, steps, screens, arrow, input_problems, input_log)
    lines = console_lines(output)
    problems = input_problems + judge(lines, expected, args.expect_line,
                                      need_checks=bool(args.expect_file) or not args.expect_line)
    if steps is not None:
        print("\n".join(line for line in input_log if line.endswith("there")))
        if len([line for line in input_log if not line.endswith("there")]) < len(steps):
            problems.append("the input did not run to its end")
    for line in lines:
        if CHECK_LINE.match(line) or DONE_LINE.match(line):
            print(line)
    print(f"run-qemu: {ending}")
    if problems:
        print("run-qemu: FAILED")
        for p in problems:
            print(f"  {p}")
        print("---- serial output ----")
        print("\n".join(line for line in lines if line))
        print("---- end of serial output ----")
        return 1
    print(f"run-qemu: passed, {len(expected) or 'all'} checks")
    return 0


if __name__ == "__main__":
    sys.exit(main())
