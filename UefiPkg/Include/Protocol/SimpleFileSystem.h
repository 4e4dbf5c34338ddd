/** @file
  Simple File System protocol and the File protocol (revision 2, with the
  asynchronous Ex functions) that its volumes hand out.
**/
#ifndef PROTOCOL_SIMPLE_FILE_SYSTEM_H_
#define PROTOCOL_SIMPLE_FILE_SYSTEM_H_

#include <Uefi.h>

// Declares two linked interfaces for reading and writing files on a volume. A consumer locates the
// volume protocol by GUID, calls OpenVolume for the root directory's file handle, and opens
// everything else relative to a handle it already holds. Files and directories share one type, and
// each opened handle must be given back through Close or Delete. The Ex functions do the same work
// driven by a token, so that a caller can go on while the transfer runs.
inline EFI_GUID gEfiSimpleFileSystemProtocolGuid = { 0x964e5b22, 0x6459, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b } };

typedef struct _EFI_SIMPLE_FILE_SYSTEM_PROTOCOL EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;
typedef struct _EFI_FILE_PROTOCOL EFI_FILE_PROTOCOL;
typedef EFI_FILE_PROTOCOL *EFI_FILE_HANDLE;
typedef EFI_FILE_PROTOCOL EFI_FILE;

#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION  0x00010000

typedef EFI_STATUS (EFIAPI *EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);

struct _EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64                                       Revision;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME  OpenVolume;
};

//
// File protocol.
//
#define EFI_FILE_PROTOCOL_REVISION         0x00010000
#define EFI_FILE_PROTOCOL_REVISION2        0x00020000
#define EFI_FILE_PROTOCOL_LATEST_REVISION  EFI_FILE_PROTOCOL_REVISION2

// Open modes: READ, READ|WRITE or READ|WRITE|CREATE.
#define EFI_FILE_MODE_READ    0x0000000000000001ULL
#define EFI_FILE_MODE_WRITE   0x0000000000000002ULL
// Bit 63, far from the two access bits, so the mode needs a full UINT64; the complete create mode
// is 0x8000000000000003.
#define EFI_FILE_MODE_CREATE  0x8000000000000000ULL

// File attributes.
#define EFI_FILE_READ_ONLY   0x0000000000000001ULL
#define EFI_FILE_HIDDEN      0x0000000000000002ULL
#define EFI_FILE_SYSTEM      0x0000000000000004ULL
#define EFI_FILE_RESERVED    0x0000000000000008ULL
#define EFI_FILE_DIRECTORY   0x0000000000000010ULL
#define EFI_FILE_ARCHIVE     0x0000000000000020ULL
// The mask is 0x01 + 0x02 + 0x04 + 0x10 + 0x20 = 0x37, which leaves out the reserved bit 0x08. A
// new attribute bit would have to be added here too.
#define EFI_FILE_VALID_ATTR  0x0000000000000037ULL

// The request of an asynchronous (Ex) call. Event is signalled when Status
// holds the result; a NULL Event makes the call blocking.
typedef struct {
  EFI_EVENT   Event;
  EFI_STATUS  Status;
  // Goes in as the number of bytes asked for and comes back as the number moved. The token and its
  // Buffer must stay valid until Event is signalled, so neither may live in a stack frame that
  // returns earlier.
  UINTN       BufferSize;
  VOID        *Buffer;
} EFI_FILE_IO_TOKEN;

// FileName is resolved against This, which may be a directory or a file. Attributes count only
// when the call creates the file.
typedef EFI_STATUS (EFIAPI *EFI_FILE_OPEN)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
typedef EFI_STATUS (EFIAPI *EFI_FILE_CLOSE)(EFI_FILE_PROTOCOL *This);
// Closes the handle even when the file can't be deleted, which is reported as a warning status;
// This must not be used or closed afterwards.
typedef EFI_STATUS (EFIAPI *EFI_FILE_DELETE)(EFI_FILE_PROTOCOL *This);
// BufferSize is updated to the bytes read, so a loop must set it again before each call. Success
// with a size of 0 marks the end of a file or of a directory's entries.
typedef EFI_STATUS (EFIAPI *EFI_FILE_READ)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_FILE_WRITE)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_FILE_GET_POSITION)(EFI_FILE_PROTOCOL *This, UINT64 *Position);
// Position 0xFFFFFFFFFFFFFFFF moves to the end of the file.
typedef EFI_STATUS (EFIAPI *EFI_FILE_SET_POSITION)(EFI_FILE_PROTOCOL *This, UINT64 Position);
typedef EFI_STATUS (EFIAPI *EFI_FILE_GET_INFO)(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer);
// Takes the size by value, unlike GetInfo, since nothing is returned to the caller.
typedef EFI_STATUS (EFIAPI *EFI_FILE_SET_INFO)(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN BufferSize, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_FILE_FLUSH)(EFI_FILE_PROTOCOL *This);
typedef EFI_STATUS (EFIAPI *EFI_FILE_OPEN_EX)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes, EFI_FILE_IO_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_FILE_READ_EX)(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_FILE_WRITE_EX)(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_FILE_FLUSH_EX)(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);

struct _EFI_FILE_PROTOCOL {
  // To be checked before a function after Flush is used: a revision 1 table ends there, and
  // reading OpenEx from it would run past its end.
  UINT64                 Revision;
  EFI_FILE_OPEN          Open;
  EFI_FILE_CLOSE         Close;
  EFI_FILE_DELETE        Delete;
  EFI_FILE_READ          Read;
  EFI_FILE_WRITE         Write;
  EFI_FILE_GET_POSITION  GetPosition;
  EFI_FILE_SET_POSITION  SetPosition;
  EFI_FILE_GET_INFO      GetInfo;
  EFI_FILE_SET_INFO      SetInfo;
  EFI_FILE_FLUSH         Flush;
  // Revision 2 and later.
  EFI_FILE_OPEN_EX       OpenEx;
  EFI_FILE_READ_EX       ReadEx;
  EFI_FILE_WRITE_EX      WriteEx;
  EFI_FILE_FLUSH_EX      FlushEx;
};

static_assert (sizeof (EFI_SIMPLE_FILE_SYSTEM_PROTOCOL) == 16, "simple file system protocol");
static_assert (sizeof (EFI_FILE_IO_TOKEN) == 32, "file I/O token");
static_assert (OFFSET_OF (EFI_FILE_PROTOCOL, Open) == 8, "file protocol");
static_assert (OFFSET_OF (EFI_FILE_PROTOCOL, Read) == 32, "file protocol");
static_assert (OFFSET_OF (EFI_FILE_PROTOCOL, GetInfo) == 64, "file protocol");
static_assert (OFFSET_OF (EFI_FILE_PROTOCOL, Flush) == 80, "file protocol");
// Revision takes 8 bytes and the ten revision 1 functions 80, which puts the first Ex slot at 88;
// four more pointers give the total of 120.
static_assert (OFFSET_OF (EFI_FILE_PROTOCOL, OpenEx) == 88, "file protocol");
static_assert (sizeof (EFI_FILE_PROTOCOL) == 120, "file protocol");

#endif
