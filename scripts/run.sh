#!/bin/sh
# make run: boot the simulated board with every image of the flash
# description, in its order, to the switch to virtual addresses: the serial
# log live, then one summary. Its last two parts come from the real tools:
# the SMBIOS records as dmidecode decodes them, the ACPI tables as iasl
# names them. The screens go to $HOST/screens, the report to
# $HOST/zvsim-report.json, the SMBIOS table to $HOST/smbios.bin and the
# ACPI tables to $HOST/acpi/. Until the simulator is built, list the
# images of both builds.
set -e
HOST=$1
TARGET=$2
if [ -x "$HOST/HostPkg/Sim/zvsim" ]; then
  status=0
  rm -rf "$HOST/acpi"
  "$HOST/HostPkg/Sim/zvsim" boot --images "$HOST/Images" --dispatch "$HOST/gen/Flash.txt" --until end \
       --screens "$HOST/screens" --report "$HOST/zvsim-report.json" --smbios "$HOST/smbios.bin" \
       --acpi "$HOST/acpi" || status=$?

  DMIDECODE=$(command -v dmidecode || { [ -x /usr/sbin/dmidecode ] && echo /usr/sbin/dmidecode; } || true)
  if [ -f "$HOST/smbios.bin" ] && [ -n "$DMIDECODE" ]; then
    echo
    echo "SMBIOS records written by the firmware (dmidecode --from-dump $HOST/smbios.bin)"
    # The record headers and their fields, without dmidecode's banner.
    "$DMIDECODE" -q --from-dump "$HOST/smbios.bin" -t 1 -t 2 -t 3 -t 11 -t 13 2>&1 | grep -v '^$' | sed 's/^/  /' || true
  fi

  IASL=$(command -v iasl || true)
  if [ -d "$HOST/acpi" ] && [ -n "$IASL" ]; then
    echo
    echo "ACPI tables installed (named by iasl -d, $HOST/acpi)"
    for table in "$HOST/acpi"/*.dat; do
      # The root pointer is no table of its own (iasl reads it only in a
      # whole dump); the XSDT lists what it points at.
      case "$(basename "$table")" in RSDP*|'*.dat') continue ;; esac
      dsl="${table%.dat}.dsl"
      if (cd "$HOST/acpi" && "$IASL" -d "$(basename "$table")" >/dev/null 2>&1) && [ -f "$dsl" ]; then
        # A data table: "Signature : "PCCT"    [Platform Communications Channel Table]";
        # AML: " *     Signature        "SSDT"" in the header comment.
        name=$(grep -m1 'Signature : ' "$dsl" | sed 's/.*Signature : //; s/  */ /g')
        [ -n "$name" ] || name="$(grep -m1 '^ \*  *Signature  ' "$dsl" | sed 's/.*Signature  *//') [AML definition block]"
        oem=$(grep -m1 -E 'Oem Table ID : |OEM Table ID  ' "$dsl" | sed -E 's/.*(Oem Table ID : |OEM Table ID +)//')
        bad=$(grep -c -i 'invalid' "$dsl" || true)
        printf '  %-10s %s%s%s\n' "$(basename "$table")" "$name" "${oem:+, OEM table $oem}" \
               "$([ "$bad" != 0 ] && echo ', iasl finds it INVALID')"
      else
        printf '  %-10s iasl cannot disassemble it\n' "$(basename "$table")"
      fi
    done
  fi
  exit $status
fi
echo "AArch64 images ($TARGET/Images):"
ls -l "$TARGET/Images" | grep '\.efi$' || true
echo "Host images ($HOST/Images):"
ls -l "$HOST/Images" | grep '\.so$' || true
