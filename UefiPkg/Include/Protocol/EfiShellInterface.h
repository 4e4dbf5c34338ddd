/** @file
  The older shell's interface, installed on the image handle of the
  applications it starts: command line, redirections and standard files.
**/
#ifndef PROTOCOL_EFI_SHELL_INTERFACE_H_
#define PROTOCOL_EFI_SHELL_INTERFACE_H_

#include <Uefi.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>

// Describes the record through which a shell application gets its parsed arguments and its
// standard files. The application opens this GUID on its own image handle and reads the fields;
// there are no methods to call. Argv and ArgInfo run in parallel, so one index below Argc serves
// both.
inline EFI_GUID gEfiShellInterfaceGuid = { 0x47c7b223, 0xc42a, 0x11d2, { 0x8e, 0x57, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b } };

// Per-argument quoting information.
typedef enum {
  // The values are separate bits that can be combined in Attributes: 0x1 | 0x8 gives 0x9. Test
  // with a mask, not for equality.
  ARG_NO_ATTRIB         = 0x0,
  ARG_IS_QUOTED         = 0x1,
  ARG_PARTIALLY_QUOTED  = 0x2,
  ARG_FIRST_HALF_QUOTED = 0x4,
  ARG_FIRST_CHAR_IS_ESC = 0x8
} EFI_SHELL_ARG_INFO_TYPES;

typedef struct {
  UINT32  Attributes;
} EFI_SHELL_ARG_INFO;

typedef struct {
  EFI_HANDLE                 ImageHandle;
  EFI_LOADED_IMAGE_PROTOCOL  *Info;
  CHAR16                     **Argv;
  UINTN                      Argc;
  CHAR16                     **RedirArgv;
  // Counts RedirArgv only; Argc does not bound that array.
  UINTN                      RedirArgc;
  EFI_FILE_PROTOCOL          *StdIn;
  EFI_FILE_PROTOCOL          *StdOut;
  EFI_FILE_PROTOCOL          *StdErr;
  EFI_SHELL_ARG_INFO         *ArgInfo;      // Argc entries
  BOOLEAN                    EchoOn;
} EFI_SHELL_INTERFACE;

static_assert (OFFSET_OF (EFI_SHELL_INTERFACE, Argv) == 16, "shell interface");
static_assert (OFFSET_OF (EFI_SHELL_INTERFACE, Argc) == 24, "shell interface");
static_assert (OFFSET_OF (EFI_SHELL_INTERFACE, StdIn) == 48, "shell interface");
static_assert (OFFSET_OF (EFI_SHELL_INTERFACE, ArgInfo) == 72, "shell interface");
static_assert (OFFSET_OF (EFI_SHELL_INTERFACE, EchoOn) == 80, "shell interface");
// EchoOn is one byte at offset 80, and tail padding to pointer alignment makes the total 88.
static_assert (sizeof (EFI_SHELL_INTERFACE) == 88, "shell interface");

#endif
