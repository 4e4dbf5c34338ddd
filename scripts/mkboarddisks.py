#!/usr/bin/env python3
"""Makes the disk images a board description names under "$build/".

  mkboarddisks.py BOARD.json BUILD_DIR STAMP

Every SAS disk of the board (devices.sas.controllers[].disks and the "sas"
and "sata" devices of devices.sas.expanders[].attached) whose "image" starts
with "$build/" gets that file under BUILD_DIR: "blocks" x "blockSize" bytes
(sparse), formatted as one FAT volume by mkfs.fat, with a file DISK.TXT
(copied in by mtools) that says where the disk sits. STAMP is touched when
all are made.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

PREFIX = "$build/"


def number(value, default):
    if value is None:
        return default
    return int(value, 0) if isinstance(value, str) else int(value)


def disks(board):
    sas = board.get("devices", {}).get("sas", {})
    for c in sas.get("controllers", []):
        for d in c.get("disks", []):
            yield d, "SAS controller %s, phy %s" % (c.get("id"), d.get("phy", 0)), d.get("type", "sas")
    for e in sas.get("expanders", []):
        for a in e.get("attached", []):
            kind = a.get("kind", "sas")
            if kind in ("sas", "sata"):
                where = "expander %s on SAS controller %s, phy %s" % (e.get("address"), e.get("controller", 0), a.get("phy", 0))
                yield a, where, kind


def program(name):
    found = shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")
    if found is None:
        sys.exit("mkboarddisks: %s is missing (scripts/setup.sh installs dosfstools and mtools)" % name)
    return found


def make(path, blocks, block_size, label, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        os.remove(path)
    with open(path, "wb") as f:
        f.truncate(blocks * block_size)
    subprocess.run([program("mkfs.fat"), "-S", str(block_size), "-n", label, path], check=True, stdout=subprocess.DEVNULL)
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as t:
        t.write(text)
    try:
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        subprocess.run([program("mcopy"), "-i", path, t.name, "::/DISK.TXT"], check=True, env=env)
    finally:
        os.remove(t.name)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    board_path, build_dir, stamp = sys.argv[1:]
    with open(board_path) as f:
        board = json.load(f)
    made = set()
    for entry, where, kind in disks(board):
        image = entry.get("image", "")
        if not image.startswith(PREFIX):
            continue
        path = os.path.join(build_dir, image[len(PREFIX):])
        if path in made:
            sys.exit("%s: %s named by two disks" % (board_path, image))
        made.add(path)
        blocks = number(entry.get("blocks"), 0x100000)
        block_size = number(entry.get("blockSize"), 512)
        label = os.path.splitext(os.path.basename(path))[0].upper().replace("-", "")[:11]
        make(path, blocks, block_size, label,
             "%s disk of the %s, %s: %d blocks of %d bytes\r\n" % (kind.upper(), board.get("name", "board"), where,
                                                                     blocks, block_size))
    os.makedirs(os.path.dirname(os.path.abspath(stamp)), exist_ok=True)
    with open(stamp, "w") as f:
        f.write("\n".join(sorted(made)) + "\n")


if __name__ == "__main__":
    main()
