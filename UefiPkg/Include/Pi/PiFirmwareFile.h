/** @file
  Firmware file system of the PI specification: file types, section types
  and the section headers of firmware-volume files.
**/
#ifndef PI_FIRMWARE_FILE_H_
#define PI_FIRMWARE_FILE_H_

#include <Base.h>

// Gives the numeric file and section types and the packed headers needed to walk the sections of a
// firmware-volume file. A reader takes Type from the common header and the length from
// SECTION_SIZE, turning to the longer header when the 24-bit size is the escape value. Both
// headers share their first four bytes, so the short form can be read first in either case.
typedef UINT8 EFI_FV_FILETYPE;
typedef UINT8 EFI_SECTION_TYPE;

// Wildcard for searches rather than a type stored in a file.
#define EFI_FV_FILETYPE_ALL                    0x00
#define EFI_FV_FILETYPE_RAW                    0x01
#define EFI_FV_FILETYPE_FREEFORM               0x02
#define EFI_FV_FILETYPE_SECURITY_CORE          0x03
#define EFI_FV_FILETYPE_PEI_CORE               0x04
#define EFI_FV_FILETYPE_DXE_CORE               0x05
#define EFI_FV_FILETYPE_PEIM                   0x06
#define EFI_FV_FILETYPE_DRIVER                 0x07
#define EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER   0x08
#define EFI_FV_FILETYPE_APPLICATION            0x09
#define EFI_FV_FILETYPE_MM                     0x0A
#define EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE  0x0B
#define EFI_FV_FILETYPE_COMBINED_MM_DXE        0x0C
#define EFI_FV_FILETYPE_MM_CORE                0x0D
#define EFI_FV_FILETYPE_MM_STANDALONE          0x0E
#define EFI_FV_FILETYPE_MM_CORE_STANDALONE     0x0F
#define EFI_FV_FILETYPE_OEM_MIN                0xC0
#define EFI_FV_FILETYPE_OEM_MAX                0xDF
#define EFI_FV_FILETYPE_DEBUG_MIN              0xE0
#define EFI_FV_FILETYPE_DEBUG_MAX              0xEF
#define EFI_FV_FILETYPE_FFS_MIN                0xF0
#define EFI_FV_FILETYPE_FFS_MAX                0xFF
// Shares the value of EFI_FV_FILETYPE_FFS_MIN, so a test for the FFS range also catches pad files.
#define EFI_FV_FILETYPE_FFS_PAD                0xF0

#define EFI_SECTION_ALL                    0x00
// Types 0x01 to 0x03 encapsulate other sections, while those from 0x10 up are leaves.
#define EFI_SECTION_COMPRESSION            0x01
#define EFI_SECTION_GUID_DEFINED           0x02
#define EFI_SECTION_DISPOSABLE             0x03
#define EFI_SECTION_PE32                   0x10
#define EFI_SECTION_PIC                    0x11
#define EFI_SECTION_TE                     0x12
#define EFI_SECTION_DXE_DEPEX              0x13
#define EFI_SECTION_VERSION                0x14
#define EFI_SECTION_USER_INTERFACE         0x15
#define EFI_SECTION_COMPATIBILITY16        0x16
#define EFI_SECTION_FIRMWARE_VOLUME_IMAGE  0x17
#define EFI_SECTION_FREEFORM_SUBTYPE_GUID  0x18
#define EFI_SECTION_RAW                    0x19
#define EFI_SECTION_PEI_DEPEX              0x1B
#define EFI_SECTION_MM_DEPEX               0x1C

#pragma pack(push, 1)

// Size is 24 bits, the header included; a section of 16 MiB or more has
// Size 0xFFFFFF and the real size in ExtendedSize.
typedef struct {
  UINT8             Size[3];
  EFI_SECTION_TYPE  Type;
} EFI_COMMON_SECTION_HEADER;

typedef struct {
  UINT8             Size[3];
  EFI_SECTION_TYPE  Type;
  UINT32            ExtendedSize;
} EFI_COMMON_SECTION_HEADER2;

#pragma pack(pop)

// Raw sections add no fields, so contents start at offset 4, or 8 with the extended header.
typedef EFI_COMMON_SECTION_HEADER   EFI_RAW_SECTION;
typedef EFI_COMMON_SECTION_HEADER2  EFI_RAW_SECTION2;

#define MAX_SECTION_SIZE  0x1000000

// Assembles the size byte by byte, lowest first, so no aligned load is needed: bytes 34 12 00 give
// 0x1234. An extended section yields 0xFFFFFF, and the argument is evaluated three times.
#define SECTION_SIZE(SectionHeaderPtr) \
  ((UINT32) ((EFI_COMMON_SECTION_HEADER *) (SectionHeaderPtr))->Size[0] | \
   ((UINT32) ((EFI_COMMON_SECTION_HEADER *) (SectionHeaderPtr))->Size[1] << 8) | \
   ((UINT32) ((EFI_COMMON_SECTION_HEADER *) (SectionHeaderPtr))->Size[2] << 16))

static_assert (sizeof (EFI_COMMON_SECTION_HEADER) == 4, "section header");
static_assert (sizeof (EFI_COMMON_SECTION_HEADER2) == 8, "section header");

#endif
