# The SMBIOS updaters' run (run-qemu.py --script): the flash over the chip
# image, the setup language set to Chinese, the five updaters loaded in
# dispatch order, then the records and SmbiosDmiData as the shell shows
# them.
load QemuSpiFlash.efi
SetupLanguageSet.efi 1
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
