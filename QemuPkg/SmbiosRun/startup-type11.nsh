# The SMBIOS updaters' run with a type 11 record in the table already and
# the setup language English (run-qemu.py --script): as startup.nsh, the
# OEM-string updater refused; the records and SmbiosDmiData as the shell
# shows them.
load QemuSpiFlash.efi
SetupLanguageSet.efi 0
load SmbiosSystemUpdater.efi
load SmbiosBoardUpdater.efi
load SmbiosChassisUpdater.efi
load SmbiosOemStringUpdater.efi
load SmbiosLangUpdater.efi
smbiosview -t 1
smbiosview -t 2
smbiosview -t 3
smbiosview -t 11
smbiosview -t 13
dmpstore SmbiosDmiData -guid 6D30A9A3-41C6-477D-975B-2AC5BEF4B4C5
