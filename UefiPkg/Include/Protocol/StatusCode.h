/** @file
  Status Code protocol of the PI specification: ReportStatusCode, usable
  at boot time and at runtime.
**/
#ifndef PROTOCOL_STATUS_CODE_H_
#define PROTOCOL_STATUS_CODE_H_

#include <Uefi.h>
#include <Pi/PiStatusCode.h>

inline EFI_GUID gEfiStatusCodeRuntimeProtocolGuid = { 0xd2b2b828, 0x0826, 0x48a7, { 0xb3, 0xdf, 0x98, 0x3c, 0x00, 0x60, 0x24, 0xf0 } };

typedef EFI_STATUS (EFIAPI *EFI_REPORT_STATUS_CODE)(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId OPTIONAL, EFI_STATUS_CODE_DATA *Data OPTIONAL);

typedef struct {
  EFI_REPORT_STATUS_CODE  ReportStatusCode;
} EFI_STATUS_CODE_PROTOCOL;

static_assert (sizeof (EFI_STATUS_CODE_PROTOCOL) == 8, "status code protocol");

#endif
