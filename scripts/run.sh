#!/bin/sh
# make run: boot the simulated board with every built image (those of the
# flash description, in its order): the serial log live, then a summary;
# the screens go to $HOST/screens, the report to $HOST/zvsim-report.json and
# the SMBIOS table to $HOST/smbios.bin, whose records the updaters write
# dmidecode then decodes. Until the simulator is built, list the images of
# both builds.
set -e
HOST=$1
TARGET=$2
if [ -x "$HOST/HostPkg/Sim/zvsim" ]; then
  status=0
  "$HOST/HostPkg/Sim/zvsim" boot --images "$HOST/Images" --dispatch "$HOST/gen/Flash.txt" \
       --screens "$HOST/screens" --report "$HOST/zvsim-report.json" --smbios "$HOST/smbios.bin" || status=$?
  DMIDECODE=$(command -v dmidecode || { [ -x /usr/sbin/dmidecode ] && echo /usr/sbin/dmidecode; } || true)
  if [ -f "$HOST/smbios.bin" ] && [ -n "$DMIDECODE" ]; then
    echo
    echo "==== dmidecode --from-dump $HOST/smbios.bin (types 1, 2, 3, 11, 13) ===="
    "$DMIDECODE" --from-dump "$HOST/smbios.bin" -t 1 -t 2 -t 3 -t 11 -t 13 || true
  fi
  exit $status
fi
echo "AArch64 images ($TARGET/Images):"
ls -l "$TARGET/Images" | grep '\.efi$' || true
echo "Host images ($HOST/Images):"
ls -l "$HOST/Images" | grep '\.so$' || true
