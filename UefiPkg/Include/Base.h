/** @file
  Root include of every module: fixed-width types, calling convention,
  variable arguments, status codes and the small helper macros used
  throughout the firmware.
**/
#ifndef BASE_H_
#define BASE_H_

#include <stdint.h>
#include <stddef.h>
#include <stdarg.h>

//
// Fixed-width types. UINTN is the natural register width; both builds are
// 64-bit (AArch64 on the board, x86-64 on the host model).
//
typedef uint8_t             UINT8;
typedef int8_t              INT8;
typedef uint16_t            UINT16;
typedef int16_t             INT16;
typedef uint32_t            UINT32;
typedef int32_t             INT32;
// On LP64 targets uint64_t is commonly unsigned long, a distinct type of the same width. UINT64 is
// unsigned long long instead, so a pointer to one does not convert implicitly to a pointer to the
// other.
typedef unsigned long long  UINT64;
typedef long long           INT64;
typedef UINT64              UINTN;
typedef INT64               INTN;
// One byte, not the built-in bool, so conversion truncates instead of normalising: storing Flags &
// BIT8 keeps the low 8 bits of 0x100, which is 0. Compare a masked value with 0 before storing it
// here.
typedef unsigned char       BOOLEAN;
typedef char                CHAR8;
// A built-in type in C++, so u"..." literals can be used as CONST CHAR16 strings without a cast.
typedef char16_t            CHAR16;
typedef void                VOID;

static_assert (sizeof (UINT64) == 8 && sizeof (UINTN) == 8, "64-bit build only");
static_assert (sizeof (CHAR16) == 2, "CHAR16 is UCS-2");
static_assert (sizeof (VOID *) == 8, "64-bit pointers");

#define TRUE   ((BOOLEAN)(1 == 1))
#define FALSE  ((BOOLEAN)(0 == 1))

#ifndef NULL
// stddef.h above normally defines NULL already; this is used only where it has not.
#define NULL  nullptr
#endif

//
// Calling convention of every UEFI edge. On AArch64 the UEFI convention is
// the platform's own AAPCS64; the host model runs both sides with one ABI.
//
#define EFIAPI

#define IN
#define OUT
#define OPTIONAL
#define CONST  const
#define STATIC static
#define GLOBAL_REMOVE_IF_UNREFERENCED

#define MAX_ADDRESS   0xFFFFFFFFFFFFFFFFULL
#define MAX_UINTN     ((UINTN)0xFFFFFFFFFFFFFFFFULL)
#define MAX_INTN      ((INTN)0x7FFFFFFFFFFFFFFFLL)
#define MAX_UINT8     ((UINT8)0xFF)
#define MAX_UINT16    ((UINT16)0xFFFF)
#define MAX_UINT32    ((UINT32)0xFFFFFFFF)
#define MAX_UINT64    ((UINT64)0xFFFFFFFFFFFFFFFFULL)
#define MAX_INT32     ((INT32)0x7FFFFFFF)
#define MAX_INT64     ((INT64)0x7FFFFFFFFFFFFFFFLL)

// BIT0 to BIT31 are 32-bit unsigned constants. Inverting one gives a 32-bit mask: ~BIT0 is
// 0xFFFFFFFE, which zero-extends and so clears the upper half when ANDed with a UINT64. Cast to
// UINT64 before inverting for 64-bit values.
#define BIT0   0x00000001u
#define BIT1   0x00000002u
#define BIT2   0x00000004u
#define BIT3   0x00000008u
#define BIT4   0x00000010u
#define BIT5   0x00000020u
#define BIT6   0x00000040u
#define BIT7   0x00000080u
#define BIT8   0x00000100u
#define BIT9   0x00000200u
#define BIT10  0x00000400u
#define BIT11  0x00000800u
#define BIT12  0x00001000u
#define BIT13  0x00002000u
#define BIT14  0x00004000u
#define BIT15  0x00008000u
#define BIT16  0x00010000u
#define BIT17  0x00020000u
#define BIT18  0x00040000u
#define BIT19  0x00080000u
#define BIT20  0x00100000u
#define BIT21  0x00200000u
#define BIT22  0x00400000u
#define BIT23  0x00800000u
#define BIT24  0x01000000u
#define BIT25  0x02000000u
#define BIT26  0x04000000u
#define BIT27  0x08000000u
#define BIT28  0x10000000u
#define BIT29  0x20000000u
#define BIT30  0x40000000u
#define BIT31  0x80000000u
// From here the constants are 64-bit, since the value no longer fits an unsigned int.
#define BIT32  0x0000000100000000ULL
#define BIT63  0x8000000000000000ULL

// These sizes are 32-bit, so products wrap at 4 GB: SIZE_16MB * 256u is 0. Widen one operand to
// UINTN first when the result can be that large.
#define SIZE_1KB    0x00000400u
#define SIZE_4KB    0x00001000u
#define SIZE_64KB   0x00010000u
#define SIZE_1MB    0x00100000u
#define SIZE_16MB   0x01000000u

#define BASE_4KB    0x00001000u
#define BASE_64KB   0x00010000u

//
// Variable arguments: the compiler's own va_list in both builds.
//
typedef va_list VA_LIST;
#define VA_START(Marker, Parameter)  va_start (Marker, Parameter)
// Arguments narrower than int are promoted when passed through "...", so a CHAR8, CHAR16 or
// BOOLEAN has to be fetched as int, not by its own type.
#define VA_ARG(Marker, TYPE)         va_arg (Marker, TYPE)
#define VA_END(Marker)               va_end (Marker)
// The copy is a separate list with its own position and needs its own VA_END.
#define VA_COPY(Dest, Start)         va_copy (Dest, Start)

//
// BASE_LIST: an argument list packed by the caller (used by PrintLib's
// BSPrint forms). Each element is widened to UINTN-sized slots.
//
typedef UINT8 *BASE_LIST;
// Rounds a type's size up to whole 8-byte slots: a UINT32 gives (4 + 7) / 8 * 8 = 8, and a 12-byte
// structure gives 19 / 8 * 8 = 16.
#define _BASE_INT_SIZE_OF(TYPE)  ((sizeof (TYPE) + sizeof (UINTN) - 1) / sizeof (UINTN)) * sizeof (UINTN)
// Moves Marker past the element's slots, then steps back by the same amount to read where it stood
// before. Marker is modified, so it must be an lvalue, and TYPE must match what the caller packed
// or all later reads are misplaced.
#define BASE_ARG(Marker, TYPE) \
  (*(TYPE *)((Marker += _BASE_INT_SIZE_OF (TYPE)) - _BASE_INT_SIZE_OF (TYPE)))

#define OFFSET_OF(TYPE, Field)  ((UINTN) __builtin_offsetof (TYPE, Field))
// Valid only for a true array. An array parameter is really a pointer, and the result would be 8
// divided by the element size.
#define ARRAY_SIZE(Array)       (sizeof (Array) / sizeof ((Array)[0]))

// Gets from a member back to its enclosing structure: with Field at offset 16, a Record of 0x1010
// gives 0x1000. Nothing is checked, so Record must really point at that field of a TYPE.
#define BASE_CR(Record, TYPE, Field) \
  ((TYPE *) (VOID *) ((CHAR8 *) (Record) - OFFSET_OF (TYPE, Field)))

// Rounds up; Alignment must be a power of two. For 0x1234 and 0x1000 the padding is (0x1000 -
// 0x1234) & 0xFFF = 0xDCC, giving 0x2000. An aligned value gets padding 0 and stays as it is.
#define ALIGN_VALUE(Value, Alignment)  ((Value) + (((Alignment) - (Value)) & ((Alignment) - 1)))
#define ALIGN_POINTER(Pointer, Alignment) \
  ((VOID *) (ALIGN_VALUE ((UINTN)(Pointer), (Alignment))))

// MAX, MIN and ABS evaluate the selected argument a second time, so arguments must not have side
// effects such as an increment.
#define MAX(a, b)  (((a) > (b)) ? (a) : (b))
#define MIN(a, b)  (((a) < (b)) ? (a) : (b))
#define ABS(a)     (((a) < 0) ? (-(a)) : (a))

// The first character lands in the lowest byte, so on a little-endian machine the integer lies in
// memory in reading order: 'A', 'B' gives 0x4241, stored as 41 42.
#define SIGNATURE_16(A, B)  ((A) | ((B) << 8))
#define SIGNATURE_32(A, B, C, D) \
  (SIGNATURE_16 (A, B) | (SIGNATURE_16 (C, D) << 16))
// With ASCII characters bit 31 of the low half is clear, so widening it to 64 bits leaves the
// upper half to E through H.
#define SIGNATURE_64(A, B, C, D, E, F, G, H) \
  (SIGNATURE_32 (A, B, C, D) | ((UINT64) (SIGNATURE_32 (E, F, G, H)) << 32))

//
// RETURN_STATUS: the status word of every library and UEFI service.
// The high bit marks an error; warnings are small positive values.
//
typedef UINTN RETURN_STATUS;

#define MAX_BIT                   0x8000000000000000ULL
// Code 14 becomes 0x800000000000000E. Errors and warnings reuse the same small numbers, and only
// the high bit tells them apart.
#define ENCODE_ERROR(StatusCode)  ((RETURN_STATUS) (MAX_BIT | (StatusCode)))
#define ENCODE_WARNING(StatusCode)  ((RETURN_STATUS) (StatusCode))
// Read as signed, a status with the high bit set is negative. Success and warnings both yield
// false, so this test is not the opposite of comparing with RETURN_SUCCESS.
#define RETURN_ERROR(StatusCode)  (((INTN) (RETURN_STATUS) (StatusCode)) < 0)

#define RETURN_SUCCESS               ((RETURN_STATUS) 0)
#define RETURN_LOAD_ERROR            ENCODE_ERROR (1)
#define RETURN_INVALID_PARAMETER     ENCODE_ERROR (2)
#define RETURN_UNSUPPORTED           ENCODE_ERROR (3)
#define RETURN_BAD_BUFFER_SIZE       ENCODE_ERROR (4)
#define RETURN_BUFFER_TOO_SMALL      ENCODE_ERROR (5)
#define RETURN_NOT_READY             ENCODE_ERROR (6)
#define RETURN_DEVICE_ERROR          ENCODE_ERROR (7)
#define RETURN_WRITE_PROTECTED       ENCODE_ERROR (8)
#define RETURN_OUT_OF_RESOURCES      ENCODE_ERROR (9)
#define RETURN_VOLUME_CORRUPTED      ENCODE_ERROR (10)
#define RETURN_VOLUME_FULL           ENCODE_ERROR (11)
#define RETURN_NO_MEDIA              ENCODE_ERROR (12)
#define RETURN_MEDIA_CHANGED         ENCODE_ERROR (13)
#define RETURN_NOT_FOUND             ENCODE_ERROR (14)
#define RETURN_ACCESS_DENIED         ENCODE_ERROR (15)
#define RETURN_NO_RESPONSE           ENCODE_ERROR (16)
#define RETURN_NO_MAPPING            ENCODE_ERROR (17)
#define RETURN_TIMEOUT               ENCODE_ERROR (18)
#define RETURN_NOT_STARTED           ENCODE_ERROR (19)
#define RETURN_ALREADY_STARTED       ENCODE_ERROR (20)
#define RETURN_ABORTED               ENCODE_ERROR (21)
#define RETURN_ICMP_ERROR            ENCODE_ERROR (22)
#define RETURN_TFTP_ERROR            ENCODE_ERROR (23)
#define RETURN_PROTOCOL_ERROR        ENCODE_ERROR (24)
#define RETURN_INCOMPATIBLE_VERSION  ENCODE_ERROR (25)
#define RETURN_SECURITY_VIOLATION    ENCODE_ERROR (26)
#define RETURN_CRC_ERROR             ENCODE_ERROR (27)
#define RETURN_END_OF_MEDIA          ENCODE_ERROR (28)
// The numbering jumps from 28 to 31. Callers see these values, so codes must not be renumbered to
// close the gap.
#define RETURN_END_OF_FILE           ENCODE_ERROR (31)
#define RETURN_INVALID_LANGUAGE      ENCODE_ERROR (32)
#define RETURN_COMPROMISED_DATA      ENCODE_ERROR (33)
#define RETURN_IP_ADDRESS_CONFLICT   ENCODE_ERROR (34)
#define RETURN_HTTP_ERROR            ENCODE_ERROR (35)

#define RETURN_WARN_UNKNOWN_GLYPH     ENCODE_WARNING (1)
#define RETURN_WARN_DELETE_FAILURE    ENCODE_WARNING (2)
#define RETURN_WARN_WRITE_FAILURE     ENCODE_WARNING (3)
#define RETURN_WARN_BUFFER_TOO_SMALL  ENCODE_WARNING (4)
#define RETURN_WARN_STALE_DATA        ENCODE_WARNING (5)
#define RETURN_WARN_FILE_SYSTEM       ENCODE_WARNING (6)
#define RETURN_WARN_RESET_REQUIRED    ENCODE_WARNING (7)

//
// GUID: 128 bits, the first three fields little-endian.
//
typedef struct {
  UINT32  Data1;
  UINT16  Data2;
  UINT16  Data3;
  // Kept byte by byte in written order, unlike the integers before it: a Data1 of 0x8868e871 is
  // stored as 71 e8 68 88.
  UINT8   Data4[8];
} GUID;

// The fields add up to 16 with no padding, so a GUID can be compared or copied as 16 raw bytes.
static_assert (sizeof (GUID) == 16, "GUID layout");

typedef UINT64 PHYSICAL_ADDRESS;

//
// Doubly linked list with a sentinel head.
//
typedef struct _LIST_ENTRY LIST_ENTRY;
// The links are embedded in the listed record, and BASE_CR recovers the record from them. The head
// is a bare LIST_ENTRY with no record around it, so a walk must stop on reaching it and never
// apply BASE_CR to it.
struct _LIST_ENTRY {
  // In the head, the first element, or the head itself when the list is empty.
  LIST_ENTRY  *ForwardLink;
  // In the head, the last element, or the head itself when the list is empty.
  LIST_ENTRY  *BackLink;
};

// Points both links at the head itself, the empty state. The head must not be moved or copied
// afterwards, because the links hold its address.
#define INITIALIZE_LIST_HEAD_VARIABLE(ListHead)  { &(ListHead), &(ListHead) }

#endif
