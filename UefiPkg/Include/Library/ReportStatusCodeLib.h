/** @file
  Status codes to the platform's status code runtime protocol, usable by a
  runtime driver before and after ExitBootServices.
**/
#ifndef REPORT_STATUS_CODE_LIB_H_
#define REPORT_STATUS_CODE_LIB_H_

#include <Uefi.h>
#include <Pi/PiStatusCode.h>

// Largest extended data (header included) that one report carries.
#define REPORT_STATUS_CODE_MAX_DATA  0x200

/**
  Reports a status code with optional extended data of the given type
  (ExtendedDataSize bytes, copied behind an EFI_STATUS_CODE_DATA header).

  @retval EFI_SUCCESS            The code was reported.
  @retval EFI_UNSUPPORTED        No status code protocol (yet).
  @retval EFI_INVALID_PARAMETER  Data without a size or type, or too much data.
**/
EFI_STATUS
EFIAPI
ReportStatusCodeEx (
  IN EFI_STATUS_CODE_TYPE   Type,
  IN EFI_STATUS_CODE_VALUE  Value,
  IN UINT32                 Instance,
  IN CONST EFI_GUID         *CallerId          OPTIONAL,
  IN CONST EFI_GUID         *ExtendedDataGuid  OPTIONAL,
  IN CONST VOID             *ExtendedData      OPTIONAL,
  IN UINTN                  ExtendedDataSize
  );

EFI_STATUS
EFIAPI
ReportStatusCode (
  IN EFI_STATUS_CODE_TYPE   Type,
  IN EFI_STATUS_CODE_VALUE  Value
  );

#endif
