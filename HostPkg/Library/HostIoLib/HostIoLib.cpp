/** @file
  MMIO accesses on the board model's bus.
**/
#include <Base.h>
#include <Library/IoLib.h>
#include <Library/HostServicesLib.h>

// Generates a read and a write function for each access width, and each forwards to the board
// model through gZvHost, which HostServicesLibConstructor must have filled in first. The access
// size is sizeof (Type), so MmioRead16 asks for 2 bytes. A write returns its argument without
// reading the bus back.
#define HOST_MMIO_ACCESS(Bits, Type)                                          \
  Type EFIAPI MmioRead##Bits (UINTN Address)                                  \
  {                                                                           \
    return (Type)gZvHost->MmioRead (Address, sizeof (Type));                  \
  }                                                                           \
  Type EFIAPI MmioWrite##Bits (UINTN Address, Type Value)                     \
  {                                                                           \
    gZvHost->MmioWrite (Address, sizeof (Type), Value);                       \
    return Value;                                                             \
  }

HOST_MMIO_ACCESS (8, UINT8)
HOST_MMIO_ACCESS (16, UINT16)
HOST_MMIO_ACCESS (32, UINT32)
HOST_MMIO_ACCESS (64, UINT64)
