/** @file
  Plain MMIO accesses on the processor: volatile loads and stores of the
  access width, ordered against each other by the device memory type.
**/
#include <Base.h>
#include <Library/IoLib.h>

#define MMIO_ACCESS(Bits, Type)                                   \
  Type EFIAPI MmioRead##Bits (UINTN Address)                      \
  {                                                               \
    return *(volatile Type *)Address;                             \
  }                                                               \
  Type EFIAPI MmioWrite##Bits (UINTN Address, Type Value)         \
  {                                                               \
    *(volatile Type *)Address = Value;                            \
    return Value;                                                 \
  }

MMIO_ACCESS (8, UINT8)
MMIO_ACCESS (16, UINT16)
MMIO_ACCESS (32, UINT32)
MMIO_ACCESS (64, UINT64)
