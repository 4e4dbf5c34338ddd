# The setup pointer run (run-qemu.py --script): the driver and the tablet
# driver loaded from the shell, the tablet connected (the console splitter
# then serves it through the console input's simple pointer), and the
# check application waiting for two clicks.
load SetupPointer.efi
load UsbTabletDxe.efi
connect -r
PointerClickCheck.efi
