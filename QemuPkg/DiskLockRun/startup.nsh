# The drive password run (run-qemu.py --script): the ATA pass-thru over
# QEMU's AHCI controller, then DiskLockDxe, whose boot prompt asks for the
# locked drive's password; dmpstore shows the record it saved; the check
# application shows the form set in the firmware's browser; the shell's
# exit leads to the boot manager's front page, whose Device Manager lists
# the form set by its class GUID.
load AhciAtaPassThru.efi
connect -r
load DiskLockDxe.efi
dmpstore HddPassword -guid 5E22F4E2-35EA-421B-8FD1-D4AE8567A451
DrivePasswordFormCheck.efi qemudisk newpass
exit
