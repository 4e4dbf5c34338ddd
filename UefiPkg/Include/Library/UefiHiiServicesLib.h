/** @file
  The HII protocols of the platform, located by the library's constructor.
  Font and image may be NULL.
**/
#ifndef UEFI_HII_SERVICES_LIB_H_
#define UEFI_HII_SERVICES_LIB_H_

#include <Uefi.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiFont.h>
#include <Protocol/HiiImage.h>

extern EFI_HII_DATABASE_PROTOCOL        *gHiiDatabase;
extern EFI_HII_STRING_PROTOCOL          *gHiiString;
extern EFI_HII_CONFIG_ROUTING_PROTOCOL  *gHiiConfigRouting;
extern EFI_HII_FONT_PROTOCOL            *gHiiFont;
extern EFI_HII_IMAGE_PROTOCOL           *gHiiImage;

#endif
