/** @file
  UiLanguageBufferProtocol: the one UI language record of a boot, shared by
  every driver that links the setup dialog library. The first of them that
  needs it allocates and installs it; the others locate it. Its layout is
  fixed because images built apart read it.
**/
#ifndef PROTOCOL_UI_LANGUAGE_BUFFER_H_
#define PROTOCOL_UI_LANGUAGE_BUFFER_H_

#include <Uefi.h>

#define UI_LANGUAGE_BUFFER_PROTOCOL_GUID \
  { 0x2b1993d4, 0x6ade, 0x4550, { 0xa1, 0xea, 0xc6, 0x58, 0x00, 0x12, 0x67, 0x62 } }

inline EFI_GUID gUiLanguageBufferProtocolGuid = UI_LANGUAGE_BUFFER_PROTOCOL_GUID;

//
// Room for the language tag: at most 31 characters and the NUL.
//
#define UI_LANGUAGE_TAG_SIZE  32

#pragma pack(push, 1)
typedef struct {
  CHAR8  Language[UI_LANGUAGE_TAG_SIZE];  // RFC 4646 tag, NUL-terminated
  UINT8  Changed;                         // 1 once Set changed the tag
} UI_LANGUAGE_BUFFER;
#pragma pack(pop)

static_assert (sizeof (UI_LANGUAGE_BUFFER) == 33, "UI_LANGUAGE_BUFFER is shared between images");
static_assert (OFFSET_OF (UI_LANGUAGE_BUFFER, Changed) == 32, "UI_LANGUAGE_BUFFER layout");

#endif
