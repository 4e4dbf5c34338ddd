#!/bin/sh
# make run: boot the simulated board with every built image (those of the
# flash description, in its order): the serial log live, then a summary;
# the screens go to $HOST/screens and the report to $HOST/zvsim-report.json.
# Until the simulator is built, list the images of both builds.
set -e
HOST=$1
TARGET=$2
if [ -x "$HOST/HostPkg/Sim/zvsim" ]; then
  exec "$HOST/HostPkg/Sim/zvsim" boot --images "$HOST/Images" --dispatch "$HOST/gen/Flash.txt" \
       --screens "$HOST/screens" --report "$HOST/zvsim-report.json"
fi
echo "AArch64 images ($TARGET/Images):"
ls -l "$TARGET/Images" | grep '\.efi$' || true
echo "Host images ($HOST/Images):"
ls -l "$HOST/Images" | grep '\.so$' || true
