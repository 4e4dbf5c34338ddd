# The shell flash tool's second QEMU run: -a writes every region of an
# image of the QEMU build's flash window, then resets.
load QemuSpiFlash.efi
ShellFlashTool.efi -a bios-a.bin
