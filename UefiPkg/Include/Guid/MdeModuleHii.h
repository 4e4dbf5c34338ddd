/** @file
  The form browser's own IFR extensions, carried in EFI_IFR_GUID op-codes
  with the Tiano GUID: labels (anchors where a driver inserts op-codes at
  run time), banners, time-outs, and the form set class and sub-class.
**/
#ifndef GUID_MDE_MODULE_HII_H_
#define GUID_MDE_MODULE_HII_H_

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

inline EFI_GUID gEfiIfrTianoGuid = { 0x0f0b1735, 0x87a0, 0x4193, { 0xb2, 0x66, 0x53, 0x8c, 0x38, 0xaf, 0x48, 0xce } };

// ExtendOpCode values.
#define EFI_IFR_EXTEND_OP_LABEL     0x0
#define EFI_IFR_EXTEND_OP_BANNER    0x1
#define EFI_IFR_EXTEND_OP_TIMEOUT   0x2
#define EFI_IFR_EXTEND_OP_CLASS     0x3
#define EFI_IFR_EXTEND_OP_SUBCLASS  0x4

// Form set classes.
#define EFI_NON_DEVICE_CLASS       0x00
// The non-zero classes are separate bits, so a combination stays decodable: disk and network
// together are 0x05.
#define EFI_DISK_DEVICE_CLASS      0x01
#define EFI_VIDEO_DEVICE_CLASS     0x02
#define EFI_NETWORK_DEVICE_CLASS   0x04
#define EFI_INPUT_DEVICE_CLASS     0x08
#define EFI_ON_BOARD_DEVICE_CLASS  0x10
#define EFI_OTHER_DEVICE_CLASS     0x20

// Form set sub-classes.
#define EFI_SETUP_APPLICATION_SUBCLASS    0x00
// Plain consecutive numbers, unlike the classes: 0x03 is a value of its own, not 0x01 and 0x02
// combined. Compare for equality.
#define EFI_GENERAL_APPLICATION_SUBCLASS  0x01
#define EFI_FRONT_PAGE_SUBCLASS           0x02
#define EFI_SINGLE_USE_SUBCLASS           0x03

// Banner alignment.
#define EFI_IFR_BANNER_ALIGN_LEFT    0
#define EFI_IFR_BANNER_ALIGN_CENTER  1
#define EFI_IFR_BANNER_ALIGN_RIGHT   2

#pragma pack(push, 1)

// Packing is essential: the 2-byte header puts the GUID at offset 2, where natural alignment would
// move it to 4. Number then sits at the odd offset 19, so access it through this packed type
// rather than through a plain UINT16 pointer.
typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_GUID           Guid;           // gEfiIfrTianoGuid
  UINT8              ExtendOpCode;   // EFI_IFR_EXTEND_OP_LABEL
  UINT16             Number;
} EFI_IFR_GUID_LABEL;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_GUID           Guid;
  UINT8              ExtendOpCode;   // EFI_IFR_EXTEND_OP_BANNER
  // A string identifier, not text; it has to be looked up in the form set's string package.
  EFI_STRING_ID      Title;
  UINT16             LineNumber;
  UINT8              Alignment;
} EFI_IFR_GUID_BANNER;

// Same 21-byte shape as the label, class and sub-class records, so the length cannot tell them
// apart; check ExtendOpCode before choosing the type.
typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_GUID           Guid;
  UINT8              ExtendOpCode;   // EFI_IFR_EXTEND_OP_TIMEOUT
  UINT16             TimeOut;
} EFI_IFR_GUID_TIMEOUT;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_GUID           Guid;
  UINT8              ExtendOpCode;   // EFI_IFR_EXTEND_OP_CLASS
  UINT16             Class;
} EFI_IFR_GUID_CLASS;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_GUID           Guid;
  UINT8              ExtendOpCode;   // EFI_IFR_EXTEND_OP_SUBCLASS
  UINT16             SubClass;
} EFI_IFR_GUID_SUBCLASS;

#pragma pack(pop)

// 2 header bytes + 16 GUID bytes + 1 + 2 = 21. These records are read as a byte stream, so any
// change in size would misplace the op-code after it.
static_assert (sizeof (EFI_IFR_GUID_LABEL) == 21, "IFR label extension");
static_assert (OFFSET_OF (EFI_IFR_GUID_LABEL, ExtendOpCode) == 18, "IFR label extension");
static_assert (OFFSET_OF (EFI_IFR_GUID_LABEL, Number) == 19, "IFR label extension");
// The banner carries two 16-bit fields and an alignment byte after ExtendOpCode: 19 + 2 + 2 + 1 =
// 24.
static_assert (sizeof (EFI_IFR_GUID_BANNER) == 24, "IFR banner extension");
static_assert (sizeof (EFI_IFR_GUID_TIMEOUT) == 21, "IFR time-out extension");
static_assert (sizeof (EFI_IFR_GUID_CLASS) == 21, "IFR class extension");
static_assert (sizeof (EFI_IFR_GUID_SUBCLASS) == 21, "IFR sub-class extension");

#endif
