/** @file
  Memory-mapped I/O: plain accesses and read-modify-write forms. Device
  registers are reached through these functions and nothing else.
**/
#ifndef IO_LIB_H_
#define IO_LIB_H_

#include <Base.h>

/* Register accessors in four widths: direct reads and writes are declared one by one, then a macro
   stamps out the same read-modify-write prototypes for each width. The width in a function's name
   matches its value type, so a caller picks the access size by name. The buffer transfers declared
   here are 32-bit. */
UINT8  EFIAPI MmioRead8 (UINTN Address);
UINT8  EFIAPI MmioWrite8 (UINTN Address, UINT8 Value);
UINT16 EFIAPI MmioRead16 (UINTN Address);
UINT16 EFIAPI MmioWrite16 (UINTN Address, UINT16 Value);
UINT32 EFIAPI MmioRead32 (UINTN Address);
UINT32 EFIAPI MmioWrite32 (UINTN Address, UINT32 Value);
UINT64 EFIAPI MmioRead64 (UINTN Address);
UINT64 EFIAPI MmioWrite64 (UINTN Address, UINT64 Value);

/* Bits is pasted into each name and Type fills the operands and result, so (16, UINT16) declares
   UINT16 MmioOr16 (UINTN, UINT16) and its siblings. The body ends with a semicolon, so uses take
   none. */
#define IOLIB_RMW_DECLARE(Bits, Type)                                                                 \
  Type EFIAPI MmioOr##Bits (UINTN Address, Type OrData);                                              \
  Type EFIAPI MmioAnd##Bits (UINTN Address, Type AndData);                                            \
  Type EFIAPI MmioAndThenOr##Bits (UINTN Address, Type AndData, Type OrData);                         \
  Type EFIAPI MmioBitFieldRead##Bits (UINTN Address, UINTN StartBit, UINTN EndBit);                   \
  Type EFIAPI MmioBitFieldWrite##Bits (UINTN Address, UINTN StartBit, UINTN EndBit, Type Value);      \
  Type EFIAPI MmioBitFieldOr##Bits (UINTN Address, UINTN StartBit, UINTN EndBit, Type OrData);        \
  Type EFIAPI MmioBitFieldAnd##Bits (UINTN Address, UINTN StartBit, UINTN EndBit, Type AndData);      \
  Type EFIAPI MmioBitFieldAndThenOr##Bits (UINTN Address, UINTN StartBit, UINTN EndBit, Type AndData, Type OrData);

IOLIB_RMW_DECLARE (8, UINT8)
IOLIB_RMW_DECLARE (16, UINT16)
IOLIB_RMW_DECLARE (32, UINT32)
IOLIB_RMW_DECLARE (64, UINT64)

#undef IOLIB_RMW_DECLARE

UINT32 * EFIAPI MmioReadBuffer32 (UINTN StartAddress, UINTN Length, UINT32 *Buffer);
UINT32 * EFIAPI MmioWriteBuffer32 (UINTN StartAddress, UINTN Length, CONST UINT32 *Buffer);

#endif
