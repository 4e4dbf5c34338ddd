/** @file
  Hand-off blocks (PI specification, volume 3): the generic header and the
  GUID extension record.
**/
#ifndef PI_HOB_H_
#define PI_HOB_H_

#include <Uefi/UefiBaseType.h>

/* Describes the hand-off block list, a run of variable-length records in which each length leads
   to the next one. A walk starts at the first block, tests END_OF_HOB_LIST, looks at the type and
   steps on with GET_NEXT_HOB. The macros take the address of their argument, so pass a pointer
   variable, not an expression. */
#define EFI_HOB_TYPE_HANDOFF              0x0001
#define EFI_HOB_TYPE_MEMORY_ALLOCATION    0x0002
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR  0x0003
#define EFI_HOB_TYPE_GUID_EXTENSION       0x0004
#define EFI_HOB_TYPE_FV                   0x0005
#define EFI_HOB_TYPE_CPU                  0x0006
#define EFI_HOB_TYPE_UNUSED               0xFFFE
#define EFI_HOB_TYPE_END_OF_HOB_LIST      0xFFFF

typedef struct {
  UINT16  HobType;
  /* Length of the whole block, header included; a zero here would leave GET_NEXT_HOB on the same
     block for ever. */
  UINT16  HobLength;
  UINT32  Reserved;
} EFI_HOB_GENERIC_HEADER;

typedef struct {
  EFI_HOB_GENERIC_HEADER  Header;
  EFI_GUID                Name;
} EFI_HOB_GUID_TYPE;

static_assert (sizeof (EFI_HOB_GENERIC_HEADER) == 8, "HOB header layout");
static_assert (sizeof (EFI_HOB_GUID_TYPE) == 24, "GUID HOB layout");

typedef union {
  EFI_HOB_GENERIC_HEADER  *Header;
  EFI_HOB_GUID_TYPE       *Guid;
  UINT8                   *Raw;
} EFI_PEI_HOB_POINTERS;

#define GET_HOB_TYPE(HobStart)    ((*(EFI_HOB_GENERIC_HEADER **)&(HobStart))->HobType)
#define GET_HOB_LENGTH(HobStart)  ((*(EFI_HOB_GENERIC_HEADER **)&(HobStart))->HobLength)
#define GET_NEXT_HOB(HobStart)    (VOID *)(*(UINT8 **)&(HobStart) + GET_HOB_LENGTH (HobStart))
#define END_OF_HOB_LIST(HobStart) (GET_HOB_TYPE (HobStart) == (UINT16)EFI_HOB_TYPE_END_OF_HOB_LIST)
#define GET_GUID_HOB_DATA(HobStart)  (VOID *)(*(UINT8 **)&(HobStart) + sizeof (EFI_HOB_GUID_TYPE))
/* Valid only for a GUID block: a HobLength of 40 gives 40 - 24 = 16 data bytes, while a length
   under 24 would wrap to a large value. */
#define GET_GUID_HOB_DATA_SIZE(HobStart)  (UINT16)(GET_HOB_LENGTH (HobStart) - sizeof (EFI_HOB_GUID_TYPE))

#endif
