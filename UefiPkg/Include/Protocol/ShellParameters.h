/** @file
  Shell Parameters protocol: installed by the shell on the image handle of
  every application it starts, with the command line and standard files.
**/
#ifndef PROTOCOL_SHELL_PARAMETERS_H_
#define PROTOCOL_SHELL_PARAMETERS_H_

#include <Uefi.h>

inline EFI_GUID gEfiShellParametersProtocolGuid = { 0x752f3136, 0x4e16, 0x4fdc, { 0xa2, 0x2a, 0xe5, 0xf4, 0x68, 0x12, 0xf4, 0xca } };

typedef VOID *SHELL_FILE_HANDLE;

typedef struct {
  CHAR16             **Argv;     // Argv[0] is the command as typed
  UINTN              Argc;
  SHELL_FILE_HANDLE  StdIn;
  SHELL_FILE_HANDLE  StdOut;
  SHELL_FILE_HANDLE  StdErr;
} EFI_SHELL_PARAMETERS_PROTOCOL;

static_assert (OFFSET_OF (EFI_SHELL_PARAMETERS_PROTOCOL, Argc) == 8, "shell parameters protocol");
static_assert (sizeof (EFI_SHELL_PARAMETERS_PROTOCOL) == 40, "shell parameters protocol");

#endif
