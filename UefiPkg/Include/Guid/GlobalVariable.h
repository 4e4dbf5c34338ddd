/** @file
  Names of the architecturally defined variables of the global variable
  vendor GUID (gEfiGlobalVariableGuid, declared with the system table).
**/
#ifndef GUID_GLOBAL_VARIABLE_H_
#define GUID_GLOBAL_VARIABLE_H_

#include <Uefi.h>

// Languages: the supported ones (ISO 639-2 or RFC 4646 lists) and the
// current one.
#define EFI_LANG_CODES_VARIABLE_NAME           u"LangCodes"
#define EFI_LANG_VARIABLE_NAME                 u"Lang"
#define EFI_PLATFORM_LANG_CODES_VARIABLE_NAME  u"PlatformLangCodes"
#define EFI_PLATFORM_LANG_VARIABLE_NAME        u"PlatformLang"

// Consoles.
#define EFI_CON_IN_VARIABLE_NAME       u"ConIn"
#define EFI_CON_OUT_VARIABLE_NAME      u"ConOut"
#define EFI_ERR_OUT_VARIABLE_NAME      u"ErrOut"
#define EFI_CON_IN_DEV_VARIABLE_NAME   u"ConInDev"
#define EFI_CON_OUT_DEV_VARIABLE_NAME  u"ConOutDev"
#define EFI_ERR_OUT_DEV_VARIABLE_NAME  u"ErrOutDev"

// Boot manager.
#define EFI_TIME_OUT_VARIABLE_NAME      u"Timeout"
#define EFI_BOOT_ORDER_VARIABLE_NAME    u"BootOrder"
#define EFI_BOOT_NEXT_VARIABLE_NAME     u"BootNext"
#define EFI_BOOT_CURRENT_VARIABLE_NAME  u"BootCurrent"
#define EFI_DRIVER_ORDER_VARIABLE_NAME  u"DriverOrder"
#define EFI_OS_INDICATIONS_SUPPORT_VARIABLE_NAME  u"OsIndicationsSupported"
#define EFI_OS_INDICATIONS_VARIABLE_NAME          u"OsIndications"

// Secure boot state.
#define EFI_SECURE_BOOT_MODE_NAME  u"SecureBoot"
#define EFI_SETUP_MODE_NAME        u"SetupMode"

#endif
