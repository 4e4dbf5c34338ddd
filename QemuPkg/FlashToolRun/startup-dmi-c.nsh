# The shell flash tool's first QEMU run (run-qemu.py --script): the flash
# over the chip image, -dmi writes the DMI text, then -c writes the image of
# chip offsets (keeping that DMI text) and resets.
load QemuSpiFlash.efi
ShellFlashTool.efi -dmi DMI.txt
ShellFlashTool.efi -c bios-c.bin
