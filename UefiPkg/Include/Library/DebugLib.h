/** @file
  Diagnostics: DEBUG and ASSERT. Messages are filtered by the build's error
  level mask; assertions are compiled in and switched by the build's debug
  property mask.
**/
#ifndef DEBUG_LIB_H_
#define DEBUG_LIB_H_

#include <Base.h>

/* Each level is a distinct single bit, so levels can be ORed together in one value, and a new
   level needs a bit not yet taken here. */
#define DEBUG_INIT      0x00000001
#define DEBUG_WARN      0x00000002
#define DEBUG_LOAD      0x00000004
#define DEBUG_FS        0x00000008
#define DEBUG_POOL      0x00000010
#define DEBUG_PAGE      0x00000020
#define DEBUG_INFO      0x00000040
#define DEBUG_DISPATCH  0x00000080
#define DEBUG_VARIABLE  0x00000100
#define DEBUG_BM        0x00000400
#define DEBUG_BLKIO     0x00001000
#define DEBUG_NET       0x00004000
#define DEBUG_UNDI      0x00010000
#define DEBUG_LOADFILE  0x00020000
#define DEBUG_EVENT     0x00080000
#define DEBUG_GCD       0x00100000
#define DEBUG_CACHE     0x00200000
#define DEBUG_VERBOSE   0x00400000
#define DEBUG_MANAGEABILITY 0x00800000
#define DEBUG_ERROR     0x80000000

#define EFI_D_INIT      DEBUG_INIT
#define EFI_D_WARN      DEBUG_WARN
#define EFI_D_LOAD      DEBUG_LOAD
#define EFI_D_INFO      DEBUG_INFO
#define EFI_D_VERBOSE   DEBUG_VERBOSE
#define EFI_D_ERROR     DEBUG_ERROR

/* These bits belong to the debug property mask and are separate from the DEBUG_ message levels,
   although some values coincide. */
#define DEBUG_PROPERTY_DEBUG_ASSERT_ENABLED       0x01
#define DEBUG_PROPERTY_DEBUG_PRINT_ENABLED        0x02
#define DEBUG_PROPERTY_DEBUG_CODE_ENABLED         0x04
#define DEBUG_PROPERTY_CLEAR_MEMORY_ENABLED       0x08
#define DEBUG_PROPERTY_ASSERT_BREAKPOINT_ENABLED  0x10
#define DEBUG_PROPERTY_ASSERT_DEADLOOP_ENABLED    0x20

#define MAX_DEBUG_MESSAGE_LENGTH  0x100

VOID EFIAPI DebugPrint (UINTN ErrorLevel, CONST CHAR8 *Format, ...);
VOID EFIAPI DebugVPrint (UINTN ErrorLevel, CONST CHAR8 *Format, VA_LIST VaListMarker);
VOID EFIAPI DebugAssert (CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description);
VOID * EFIAPI DebugClearMemory (VOID *Buffer, UINTN Length);
BOOLEAN EFIAPI DebugAssertEnabled (VOID);
BOOLEAN EFIAPI DebugPrintEnabled (VOID);
BOOLEAN EFIAPI DebugCodeEnabled (VOID);
BOOLEAN EFIAPI DebugClearMemoryEnabled (VOID);
BOOLEAN EFIAPI DebugPrintLevelEnabled (UINTN ErrorLevel);

/* Reports without testing anything. Expression is only turned into text, never evaluated here;
   when it arrives through ASSERT its macros are already expanded, so the message shows the
   expanded form. */
#define _ASSERT(Expression)  DebugAssert (__FILE__, __LINE__, #Expression)

/* The level is checked before the call, so the format arguments are not evaluated for a filtered
   message. PrintLevel itself is evaluated twice when the message passes. */
#define _DEBUG_PRINT(PrintLevel, ...)              \
  do {                                             \
    if (DebugPrintLevelEnabled (PrintLevel)) {     \
      DebugPrint (PrintLevel, ##__VA_ARGS__);      \
    }                                              \
  } while (FALSE)

/* Expression brings its own parentheses, hence the doubled ones at the call: DEBUG ((DEBUG_INFO,
   "%d\n", X)) becomes _DEBUG_PRINT (DEBUG_INFO, "%d\n", X). */
#define _DEBUG(Expression)  _DEBUG_PRINT Expression

/* Expression is not evaluated when assertions are switched off, so it must not contain work the
   caller depends on. The do/while form makes the macro one statement, usable in an unbraced
   if/else. */
#define ASSERT(Expression)        \
  do {                            \
    if (DebugAssertEnabled ()) {  \
      if (!(Expression)) {        \
        _ASSERT (Expression);     \
      }                           \
    }                             \
  } while (FALSE)

#define DEBUG(Expression)        \
  do {                           \
    if (DebugPrintEnabled ()) {  \
      _DEBUG (Expression);       \
    }                            \
  } while (FALSE)

/* A failing StatusParameter may be evaluated a second time for the message, so pass a variable
   rather than a call. */
#define ASSERT_EFI_ERROR(StatusParameter)                                              \
  do {                                                                                 \
    if (DebugAssertEnabled ()) {                                                       \
      if (EFI_ERROR (StatusParameter)) {                                               \
        DEBUG ((DEBUG_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", StatusParameter));  \
        _ASSERT (!EFI_ERROR (StatusParameter));                                        \
      }                                                                                \
    }                                                                                  \
  } while (FALSE)

#define ASSERT_RETURN_ERROR(StatusParameter)  ASSERT_EFI_ERROR (StatusParameter)

/* Opens two blocks that DEBUG_CODE_END closes, so both must appear in the same function. A break
   placed directly between them leaves this do/while, not the caller's loop. */
#define DEBUG_CODE_BEGIN()  do { if (DebugCodeEnabled ()) { UINT8  __DebugCodeLocal
#define DEBUG_CODE_END()    __DebugCodeLocal = 0; __DebugCodeLocal++; } } while (FALSE)
/* Expression must end with its own semicolon, and a comma outside parentheses would split it into
   two macro arguments. */
#define DEBUG_CODE(Expression)  DEBUG_CODE_BEGIN (); Expression DEBUG_CODE_END ()

#define CR(Record, TYPE, Field, TestSignature)  BASE_CR (Record, TYPE, Field)

#endif
