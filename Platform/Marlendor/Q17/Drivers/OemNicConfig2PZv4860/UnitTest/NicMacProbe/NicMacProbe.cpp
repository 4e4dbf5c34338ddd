/** @file
  A test driver of the host platform: a caller of NicMacAddressProtocol.
  See NicMacProbe.h for the variables it follows and fills.
**/
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/NicMacAddress.h>

#include "NicMacProbe.h"

STATIC EFI_GUID  mNicMacProbeGuid = NIC_MAC_PROBE_GUID;

#define PROBE_ATTRIBUTES  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)
#define PROBE_MAX_OPS     32

STATIC
VOID
AppendResult (
  IN CONST NIC_MAC_PROBE_RESULT  *Result
  )
{
  NIC_MAC_PROBE_RESULT  Results[PROBE_MAX_OPS + 1];
  UINTN                 Size = sizeof (Results) - sizeof (Results[0]);

  if (EFI_ERROR (gRT->GetVariable ((CHAR16 *)u"NicMacProbeResults", &mNicMacProbeGuid, NULL, &Size, Results))) {
    Size = 0;
  }

  Results[Size / sizeof (Results[0])] = *Result;
  Size += sizeof (Results[0]);
  gRT->SetVariable ((CHAR16 *)u"NicMacProbeResults", &mNicMacProbeGuid, PROBE_ATTRIBUTES, Size, Results);
}

EFI_STATUS
EFIAPI
NicMacProbeEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  NIC_MAC_PROBE_OP          Ops[PROBE_MAX_OPS];
  UINTN                     Size = sizeof (Ops);
  UINT32                    Next = 0;
  UINTN                     NextSize = sizeof (Next);
  NIC_MAC_ADDRESS_PROTOCOL  *Nic;
  EFI_STATUS                Status;

  if (EFI_ERROR (gRT->GetVariable ((CHAR16 *)u"NicMacProbeOps", &mNicMacProbeGuid, NULL, &Size, Ops))) {
    return EFI_SUCCESS;
  }

  gRT->GetVariable ((CHAR16 *)u"NicMacProbeNext", &mNicMacProbeGuid, NULL, &NextSize, &Next);

  Status = gBS->LocateProtocol (&gNicMacAddressProtocolGuid, NULL, (VOID **)&Nic);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "NicMacProbe: no NIC MAC address protocol (%r)\n", Status));
    return Status;
  }

  for (UINT32 Index = Next; Index < Size / sizeof (Ops[0]); Index++) {
    NIC_MAC_PROBE_OP      *Op = &Ops[Index];
    NIC_MAC_PROBE_RESULT  Result;
    UINT8                 Mac[6];

    for (UINTN Byte = 0; Byte < sizeof (Mac); Byte++) {
      Mac[Byte] = Op->Mac[Byte];
    }

    switch (Op->Op) {
      case NIC_MAC_PROBE_GET:      Status = Nic->GetMac (Mac, Op->Port); break;
      case NIC_MAC_PROBE_SET:      Status = Nic->SetMac (Mac, Op->Port); break;
      case NIC_MAC_PROBE_GET_NULL: Status = Nic->GetMac (NULL, Op->Port); break;
      case NIC_MAC_PROBE_SET_NULL: Status = Nic->SetMac (NULL, Op->Port); break;
      default:                     Status = EFI_SUCCESS; break;
    }

    Result        = {};
    Result.Status = Status;
    Result.Op     = Op->Op;
    for (UINTN Byte = 0; Byte < sizeof (Mac); Byte++) {
      Result.Mac[Byte] = Mac[Byte];
    }

    AppendResult (&Result);
    DEBUG ((DEBUG_ERROR, "NicMacProbe: op %u port %u: %r %02x:%02x:%02x:%02x:%02x:%02x\n", Op->Op, Op->Port, Status,
            Mac[0], Mac[1], Mac[2], Mac[3], Mac[4], Mac[5]));

    if (Op->Op == NIC_MAC_PROBE_RESET) {
      Next = Index + 1;
      gRT->SetVariable ((CHAR16 *)u"NicMacProbeNext", &mNicMacProbeGuid, PROBE_ATTRIBUTES, sizeof (Next), &Next);
      gRT->ResetSystem (EfiResetCold, EFI_SUCCESS, 0, NULL);
    }
  }

  return EFI_SUCCESS;
}
