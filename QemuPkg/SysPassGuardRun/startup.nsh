# The SysPassGuard run (run-qemu.py --script): the driver loaded from the
# shell, the check application using its protocol, then the record the
# driver keeps, as the shell sees it.
load SysPassGuard.efi
PasswordStoreCheck.efi
dmpstore SysPd -guid 7D925A5D-90C2-4C85-906D-013F565E33EE
