/** @file
  AhciAtaPassThru: a UEFI driver that binds an AHCI controller (PCI class
  01h, sub-class 06h, interface 01h) and installs the ATA pass-thru
  protocol on its handle. Each implemented port with a device on its link
  gets a command list, a received-FIS area and one command table; commands
  run one at a time in slot 0 and are polled to completion, their data
  through a bounce buffer the controller reaches by DMA. No port
  multipliers: every device is attached directly (port multiplier port
  0xFFFF).

  A drive whose IDENTIFY DEVICE data says it has no security feature set
  (word 82 bit 1 clear, as QEMU's drives answer) gets one kept in RAM
  (RamSecurity.cpp): the security commands are answered from it and
  IDENTIFY DEVICE shows its state. The driver's log says what the drive
  itself answered.
**/
#include "AhciAtaPassThru.h"

#include <Library/BaseMemoryLib.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

// Filled in by the entry point. It has static storage because the firmware keeps using the
// installed interface after the entry point has returned.
STATIC EFI_DRIVER_BINDING_PROTOCOL  mAhciBinding;

STATIC
UINT32
AhciRead (
  IN AHCI_CONTROLLER  *Ahci,
  IN UINT32           Offset
  )
{
  UINT32  Value;

  // The status of Mem.Read is not looked at, so the preset decides the result if a failed read
  // leaves Value untouched: the caller then sees all ones.
  Value = 0xFFFFFFFF;
  Ahci->PciIo->Mem.Read (Ahci->PciIo, EfiPciIoWidthUint32, AHCI_BAR_INDEX, Offset, 1, &Value);
  return Value;
}

STATIC
VOID
AhciWrite (
  IN AHCI_CONTROLLER  *Ahci,
  IN UINT32           Offset,
  IN UINT32           Value
  )
{
  Ahci->PciIo->Mem.Write (Ahci->PciIo, EfiPciIoWidthUint32, AHCI_BAR_INDEX, Offset, 1, &Value);
}

// Turns a port number and a register offset within the port's block into an offset in the BAR.
// PxCMD of port 2 is 0x100 + 2 * 0x80 + 0x18 = 0x218.
STATIC
UINT32
PortOffset (
  IN UINT16  Port,
  IN UINT32  Register
  )
{
  return AHCI_PORT_BASE + (UINT32)Port * AHCI_PORT_STRIDE + Register;
}

// Waits until (register & Mask) == Value; FALSE when TimeoutUs passes first.
STATIC
BOOLEAN
AhciWaitPort (
  IN AHCI_CONTROLLER  *Ahci,
  IN UINT16           Port,
  IN UINT32           Register,
  IN UINT32           Mask,
  IN UINT32           Value,
  IN UINT64           TimeoutUs
  )
{
  // Waited adds up the stalls and not the register reads, so the real wait is somewhat longer than
  // TimeoutUs. The register is read before the bound is tested: a bound of 0 still gets one look,
  // and there is a last look after the final stall.
  for (UINT64 Waited = 0; ; Waited += AHCI_POLL_US) {
    if ((AhciRead (Ahci, PortOffset (Port, Register)) & Mask) == Value) {
      return TRUE;
    }

    if (Waited >= TimeoutUs) {
      return FALSE;
    }

    gBS->Stall (AHCI_POLL_US);
  }
}

// Stops the command engine and, when asked, the FIS receive engine.
STATIC
VOID
AhciStopPort (
  IN AHCI_CONTROLLER  *Ahci,
  IN UINT16           Port,
  IN BOOLEAN          AlsoFis
  )
{
  UINT32  Cmd;

  Cmd = AhciRead (Ahci, PortOffset (Port, AHCI_PX_CMD));
  // The command engine goes first: AHCI lets software clear FRE only once ST is clear and CR has
  // dropped to 0.
  AhciWrite (Ahci, PortOffset (Port, AHCI_PX_CMD), Cmd & ~(UINT32)AHCI_PX_CMD_ST);
  AhciWaitPort (Ahci, Port, AHCI_PX_CMD, AHCI_PX_CMD_CR, 0, 500000);
  // Callers that are about to change or free the port's memory need this part too, since with FRE
  // set the controller may still write received FISes there. AhciRecoverPort leaves it out because
  // the area stays in place.
  if (AlsoFis) {
    Cmd = AhciRead (Ahci, PortOffset (Port, AHCI_PX_CMD));
    AhciWrite (Ahci, PortOffset (Port, AHCI_PX_CMD), Cmd & ~(UINT32)AHCI_PX_CMD_FRE);
    AhciWaitPort (Ahci, Port, AHCI_PX_CMD, AHCI_PX_CMD_FR, 0, 500000);
  }
}

// After an error: the engine stopped and started again clears PxCI and
// the error state, so the next command starts clean.
STATIC
VOID
AhciRecoverPort (
  IN AHCI_CONTROLLER  *Ahci,
  IN UINT16           Port
  )
{
  AhciStopPort (Ahci, Port, FALSE);
  // PxSERR and PxIS are write-one-to-clear, so all ones drops whatever the failed command latched.
  // Without this, old error bits would still be there after the restart.
  AhciWrite (Ahci, PortOffset (Port, AHCI_PX_SERR), 0xFFFFFFFF);
  AhciWrite (Ahci, PortOffset (Port, AHCI_PX_IS), 0xFFFFFFFF);
  // AHCI wants BSY and DRQ clear before ST is set again, hence the wait between stopping and
  // starting.
  AhciWaitPort (Ahci, Port, AHCI_PX_TFD, AHCI_PX_TFD_BSY | AHCI_PX_TFD_DRQ, 0, 1000000);
  // Read-modify-write, so that FRE and the power and spin-up bits set by AhciStartPort survive the
  // restart.
  AhciWrite (Ahci, PortOffset (Port, AHCI_PX_CMD), AhciRead (Ahci, PortOffset (Port, AHCI_PX_CMD)) | AHCI_PX_CMD_ST);
}

STATIC
VOID
AhciFreePortArea (
  IN AHCI_CONTROLLER  *Ahci,
  IN AHCI_PORT        *PortData
  )
{
  // The mapping refers to the buffer, so it is undone before the buffer is freed. Both pointers
  // are cleared afterwards, which makes a second call harmless and lets AhciRelease skip the port.
  // The engines must already be stopped if the controller was given these addresses.
  if (PortData->Mapping != NULL) {
    Ahci->PciIo->Unmap (Ahci->PciIo, PortData->Mapping);
    PortData->Mapping = NULL;
  }

  if (PortData->Area != NULL) {
    Ahci->PciIo->FreeBuffer (Ahci->PciIo, AHCI_AREA_PAGES, PortData->Area);
    PortData->Area = NULL;
  }
}

// Gives the port its DMA area, brings its link up and starts its engines.
// A port without a device answering on the link is left stopped.
STATIC
EFI_STATUS
AhciStartPort (
  IN AHCI_CONTROLLER  *Ahci,
  IN UINT16           Port
  )
{
  AHCI_PORT   *PortData;
  UINTN       Bytes;
  EFI_STATUS  Status;
  UINT32      Signature;

  PortData = &Ahci->Ports[Port];
  // The area is 0x1000 + 0x4000 bytes, which is five 4 KiB pages. Page alignment of its start is
  // what makes the offsets 0x000, 0x400 and 0x500 meet the alignment AHCI asks of the three
  // structures.
  Status   = Ahci->PciIo->AllocateBuffer (Ahci->PciIo, AllocateAnyPages, EfiBootServicesData, AHCI_AREA_PAGES, &PortData->Area, 0);
  if (EFI_ERROR (Status)) {
    PortData->Area = NULL;
    return Status;
  }

  Bytes  = EFI_PAGES_TO_SIZE (AHCI_AREA_PAGES);
  // A common-buffer mapping, because the CPU and the controller both use the area for as long as
  // the port runs, without a new mapping for each command.
  Status = Ahci->PciIo->Map (Ahci->PciIo, EfiPciIoOperationBusMasterCommonBuffer, PortData->Area, &Bytes, &PortData->AreaDevice, &PortData->Mapping);
  // Map may succeed for fewer bytes than requested. The port needs the whole area in one piece, so
  // a short mapping is given back and reported as EFI_OUT_OF_RESOURCES.
  if (EFI_ERROR (Status) || (Bytes != EFI_PAGES_TO_SIZE (AHCI_AREA_PAGES))) {
    AhciFreePortArea (Ahci, PortData);
    return EFI_ERROR (Status) ? Status : EFI_OUT_OF_RESOURCES;
  }

  ZeroMem (PortData->Area, Bytes);
  // The base registers may be changed only while both engines are stopped, and earlier firmware
  // code may have left them running.
  AhciStopPort (Ahci, Port, TRUE);
  // The 64-bit bus address is split over two registers. With AreaDevice 0x123456000, CLB gets
  // 0x23456000 and CLBU gets 1, while FB gets 0x23456400. The controller must be given AreaDevice,
  // not the host pointer in Area.
  AhciWrite (Ahci, PortOffset (Port, AHCI_PX_CLB), (UINT32)(PortData->AreaDevice + AHCI_AREA_CLB));
  AhciWrite (Ahci, PortOffset (Port, AHCI_PX_CLBU), (UINT32)((PortData->AreaDevice + AHCI_AREA_CLB) >> 32));
  AhciWrite (Ahci, PortOffset (Port, AHCI_PX_FB), (UINT32)(PortData->AreaDevice + AHCI_AREA_RFIS));
  AhciWrite (Ahci, PortOffset (Port, AHCI_PX_FBU), (UINT32)((PortData->AreaDevice + AHCI_AREA_RFIS) >> 32));
  // Completion is found by polling, so the port raises no interrupts. PxIS still latches its bits,
  // and AhciExecute reads them.
  AhciWrite (Ahci, PortOffset (Port, AHCI_PX_IE), 0);
  AhciWrite (Ahci, PortOffset (Port, AHCI_PX_SERR), 0xFFFFFFFF);
  AhciWrite (Ahci, PortOffset (Port, AHCI_PX_IS), 0xFFFFFFFF);
  // FIS reception is turned on before the link is checked, so that the device's first register FIS
  // has somewhere to go. That FIS supplies the task file and the signature read further down.
  AhciWrite (Ahci, PortOffset (Port, AHCI_PX_CMD), AhciRead (Ahci, PortOffset (Port, AHCI_PX_CMD)) | AHCI_PX_CMD_FRE | AHCI_PX_CMD_SUD | AHCI_PX_CMD_POD);

  // DET value 3 means a device is present and the link is established. An empty port costs the
  // full 200 ms, then its engines are stopped before the memory they point to is freed.
  if (!AhciWaitPort (Ahci, Port, AHCI_PX_SSTS, AHCI_PX_SSTS_DET_MASK, AHCI_PX_SSTS_DET_PRESENT, AHCI_LINK_WAIT_US)) {
    AsciiPrint ("AhciAtaPassThru: port %u: no device\r\n", Port);
    AhciStopPort (Ahci, Port, TRUE);
    AhciFreePortArea (Ahci, PortData);
    return EFI_NOT_FOUND;
  }

  // A drive can be on the link and still be starting up. ST may not be set until BSY and DRQ are
  // both clear.
  if (!AhciWaitPort (Ahci, Port, AHCI_PX_TFD, AHCI_PX_TFD_BSY | AHCI_PX_TFD_DRQ, 0, 1000000)) {
    AsciiPrint ("AhciAtaPassThru: port %u: the device stays busy\r\n", Port);
    AhciStopPort (Ahci, Port, TRUE);
    AhciFreePortArea (Ahci, PortData);
    return EFI_DEVICE_ERROR;
  }

  // Bringing up the link itself latches bits in PxSERR, so they are cleared once more before
  // commands start.
  AhciWrite (Ahci, PortOffset (Port, AHCI_PX_SERR), 0xFFFFFFFF);
  AhciWrite (Ahci, PortOffset (Port, AHCI_PX_CMD), AhciRead (Ahci, PortOffset (Port, AHCI_PX_CMD)) | AHCI_PX_CMD_ST);
  Signature         = AhciRead (Ahci, PortOffset (Port, AHCI_PX_SIG));
  // Set only after the engines run, because this flag is what opens the port to the protocol
  // functions. It is set for packet devices too: they are enumerated and accept packets, but
  // AhciStart does not identify them.
  PortData->Present = TRUE;
  PortData->Atapi   = (Signature == AHCI_SIGNATURE_ATAPI);
  AsciiPrint ("AhciAtaPassThru: port %u: signature 0x%08x (%a)\r\n", Port, Signature, PortData->Atapi ? "packet device" : "ATA device");
  return EFI_SUCCESS;
}

// Tells the direction of the data. The plain DMA protocol value does not name one, so a nonzero
// OutTransferLength makes the packet a write, even if InTransferLength is set as well.
STATIC
BOOLEAN
PacketWrites (
  IN CONST EFI_ATA_PASS_THRU_COMMAND_PACKET  *Packet
  )
{
  return (Packet->Protocol == EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT) ||
         (Packet->Protocol == EFI_ATA_PASS_THRU_PROTOCOL_UDMA_DATA_OUT) ||
         ((Packet->Protocol == EFI_ATA_PASS_THRU_PROTOCOL_DMA) && (Packet->OutTransferLength != 0));
}

// The packet's transfer in bytes (a block count counts 512-byte blocks).
STATIC
UINT64
PacketBytes (
  IN CONST EFI_ATA_PASS_THRU_COMMAND_PACKET  *Packet
  )
{
  UINT64  Length;

  // A no-data packet counts as 0 bytes whatever its transfer length fields hold, so callers need
  // no buffer for it.
  if ((Packet->Length & EFI_ATA_PASS_THRU_LENGTH_MASK) == EFI_ATA_PASS_THRU_LENGTH_NO_DATA_TRANSFER) {
    return 0;
  }

  Length = PacketWrites (Packet) ? Packet->OutTransferLength : Packet->InTransferLength;
  // A length of 8 is 8 bytes with the bytes flag set, and 8 * 512 = 4096 without it. The 64-bit
  // type keeps the product from wrapping before AhciPassThru compares it with the bounce size.
  return ((Packet->Length & EFI_ATA_PASS_THRU_LENGTH_BYTES) != 0) ? Length : Length * 512;
}

// Runs one command on the drive in slot 0 and waits for it.
STATIC
EFI_STATUS
AhciExecute (
  IN     AHCI_CONTROLLER                   *Ahci,
  IN     UINT16                            Port,
  IN OUT EFI_ATA_PASS_THRU_COMMAND_PACKET  *Packet
  )
{
  // The caller has to make sure that the port is started, that the data fits the bounce buffer and
  // that a packet with data has a buffer for its direction. AhciPassThru checks this, and
  // AhciLookAtDrive builds packets that comply. The RAM security state is not consulted here, so
  // what comes back is the drive's own answer.
  AHCI_PORT            *PortData;
  UINT8                *Area;
  AHCI_COMMAND_HEADER  *Header;
  AHCI_COMMAND_TABLE   *Table;
  SATA_FIS_REG_H2D     *Fis;
  SATA_FIS_REG_D2H     *Result;
  EFI_ATA_COMMAND_BLOCK *Acb;
  UINT64               Bytes;
  BOOLEAN              Writes;
  UINT64               BoundUs;
  UINT32               Tfd;
  UINT32               Interrupts;
  UINT32               Transferred;

  PortData = &Ahci->Ports[Port];
  Area     = (UINT8 *)PortData->Area;
  Header   = (AHCI_COMMAND_HEADER *)(Area + AHCI_AREA_CLB);
  Table    = (AHCI_COMMAND_TABLE *)(Area + AHCI_AREA_TABLE);
  Result   = (SATA_FIS_REG_D2H *)(Area + AHCI_AREA_RFIS + AHCI_RFIS_D2H_OFFSET);
  Acb      = Packet->Acb;
  Bytes    = PacketBytes (Packet);
  Writes   = PacketWrites (Packet);

  ZeroMem (Table, sizeof (*Table));
  // Clears the whole received-FIS area, 0x400 to 0x4FF. The FisType test after completion depends
  // on it: otherwise a FIS left by an earlier command would pass for this one's result.
  ZeroMem (Area + AHCI_AREA_RFIS, 0x100);
  Fis              = (SATA_FIS_REG_H2D *)Table->Cfis;
  Fis->FisType     = SATA_FIS_TYPE_H2D;
  // The C bit marks the FIS as carrying a command rather than a device control update. The port
  // multiplier field in the low bits stays 0.
  Fis->PmPortC     = BIT7;
  Fis->Command     = Acb->AtaCommand;
  Fis->Features    = Acb->AtaFeatures;
  Fis->LbaLow      = Acb->AtaSectorNumber;
  Fis->LbaMid      = Acb->AtaCylinderLow;
  Fis->LbaHigh     = Acb->AtaCylinderHigh;
  Fis->Device      = Acb->AtaDeviceHead;
  // The Exp registers hold the high-order bytes used by 48-bit commands. They are copied for every
  // command, just as the caller filled them in.
  Fis->LbaLowExp   = Acb->AtaSectorNumberExp;
  Fis->LbaMidExp   = Acb->AtaCylinderLowExp;
  Fis->LbaHighExp  = Acb->AtaCylinderHighExp;
  Fis->FeaturesExp = Acb->AtaFeaturesExp;
  Fis->SectorCount    = Acb->AtaSectorCount;
  Fis->SectorCountExp = Acb->AtaSectorCountExp;

  // Also puts Prdbc back to 0, since the controller counts the transferred bytes there and the
  // count is read after completion.
  ZeroMem (Header, sizeof (*Header));
  // The FIS length is given in dwords: 20 bytes make 5. A read with data ends up with Flags
  // 0x10005 and a write with 0x10045, where bit 6 is the write direction and bit 16 says one
  // descriptor.
  Header->Flags = (sizeof (SATA_FIS_REG_H2D) / 4) | (Writes ? BIT6 : 0);
  Header->Ctba  = (UINT32)(PortData->AreaDevice + AHCI_AREA_TABLE);
  Header->Ctbau = (UINT32)((PortData->AreaDevice + AHCI_AREA_TABLE) >> 32);
  if (Bytes != 0) {
    Header->Flags    |= 1U << 16;
    Table->Prd[0].Dba  = (UINT32)(PortData->AreaDevice + AHCI_AREA_DATA);
    Table->Prd[0].Dbau = (UINT32)((PortData->AreaDevice + AHCI_AREA_DATA) >> 32);
    // The field holds the count minus one: 512 bytes are stored as 511 and a full bounce buffer as
    // 0x3FFF. The test for 0 bytes above keeps the subtraction from wrapping.
    Table->Prd[0].Dbc  = (UINT32)(Bytes - 1);
    if (Writes) {
      CopyMem (Area + AHCI_AREA_DATA, Packet->OutDataBuffer, (UINTN)Bytes);
    }
  }

  // Clears old status first, so a fatal bit seen in the loop belongs to this command.
  AhciWrite (Ahci, PortOffset (Port, AHCI_PX_IS), 0xFFFFFFFF);
  // Hands slot 0 to the controller. The table, the header and any outgoing data must be complete
  // before this write, as the controller may fetch them at once.
  AhciWrite (Ahci, PortOffset (Port, AHCI_PX_CI), BIT0);

  // Timeout is in units of 100 ns and is rounded up to microseconds: 30000000 gives 3 seconds, and
  // 1 gives 1 microsecond rather than 0. A Timeout of 0 is bounded at 30 seconds.
  BoundUs    = (Packet->Timeout == 0) ? AHCI_FOREVER_US : (Packet->Timeout + 9) / 10;
  Interrupts = 0;
  for (UINT64 Waited = 0; ; Waited += AHCI_POLL_US) {
    Interrupts = AhciRead (Ahci, PortOffset (Port, AHCI_PX_IS));
    // The controller clears the slot's bit on normal completion. After a fatal error the bit can
    // stay set, so the error bits must be able to end the loop too, or a failed command would run
    // into the timeout.
    if (((AhciRead (Ahci, PortOffset (Port, AHCI_PX_CI)) & BIT0) == 0) || ((Interrupts & AHCI_PX_IS_FATAL) != 0)) {
      break;
    }

    if (Waited >= BoundUs) {
      AsciiPrint ("AhciAtaPassThru: port %u: command 0x%02x timed out\r\n", Port, Acb->AtaCommand);
      // The slot still belongs to the unfinished command. Restarting the engine clears PxCI and
      // frees it for the next one.
      AhciRecoverPort (Ahci, Port);
      return EFI_TIMEOUT;
    }

    gBS->Stall (AHCI_POLL_US);
  }

  // Read before any recovery, while the task file still shows how this command ended.
  Tfd = AhciRead (Ahci, PortOffset (Port, AHCI_PX_TFD));
  if (Packet->Asb != NULL) {
    ZeroMem (Packet->Asb, sizeof (*Packet->Asb));
    // Some commands end without a device-to-host register FIS, such as a successful PIO read. The
    // address and count fields of the status block then stay 0.
    if (Result->FisType == SATA_FIS_TYPE_D2H) {
      Packet->Asb->AtaSectorNumber    = Result->LbaLow;
      Packet->Asb->AtaCylinderLow     = Result->LbaMid;
      Packet->Asb->AtaCylinderHigh    = Result->LbaHigh;
      Packet->Asb->AtaDeviceHead      = Result->Device;
      Packet->Asb->AtaSectorNumberExp = Result->LbaLowExp;
      Packet->Asb->AtaCylinderLowExp  = Result->LbaMidExp;
      Packet->Asb->AtaCylinderHighExp = Result->LbaHighExp;
      Packet->Asb->AtaSectorCount     = Result->SectorCount;
      Packet->Asb->AtaSectorCountExp  = Result->SectorCountExp;
    }

    // Status and error come from the task file and not from the FIS, so they are filled in either
    // way. A value of 0x0451 gives status 0x51 and error 0x04, which is ABRT.
    Packet->Asb->AtaStatus = (UINT8)Tfd;
    Packet->Asb->AtaError  = (UINT8)(Tfd >> 8);
  }

  // The status block is already filled at this point, so the caller can see why the drive refused.
  // The input buffer and its length are left as they were.
  if (((Interrupts & AHCI_PX_IS_FATAL) != 0) || ((Tfd & AHCI_PX_TFD_ERR) != 0)) {
    AhciRecoverPort (Ahci, Port);
    return EFI_DEVICE_ERROR;
  }

  Transferred = Header->Prdbc;
  if (!Writes && (Bytes != 0)) {
    // Keeps the copy within the size the caller asked for, whatever count the controller reports.
    if (Transferred > Bytes) {
      Transferred = (UINT32)Bytes;
    }

    CopyMem (Packet->InDataBuffer, Area + AHCI_AREA_DATA, Transferred);
    // Reports what really arrived, in the caller's own unit: 1536 bytes become 3 when the packet
    // counts blocks. A write leaves OutTransferLength alone.
    Packet->InTransferLength = ((Packet->Length & EFI_ATA_PASS_THRU_LENGTH_BYTES) != 0) ? Transferred : Transferred / 512;
  }

  return EFI_SUCCESS;
}

// The range test comes first, so a caller may pass an unchecked port number, 0xFFFF included,
// without reading outside Ports.
STATIC
BOOLEAN
AhciPortHasDevice (
  IN AHCI_CONTROLLER  *Ahci,
  IN UINT16           Port
  )
{
  return (Port < AHCI_MAX_PORTS) && Ahci->Ports[Port].Present;
}

STATIC
EFI_STATUS
EFIAPI
AhciPassThru (
  IN     EFI_ATA_PASS_THRU_PROTOCOL        *This,
  IN     UINT16                            Port,
  IN     UINT16                            PortMultiplierPort,
  IN OUT EFI_ATA_PASS_THRU_COMMAND_PACKET  *Packet,
  IN     EFI_EVENT                         Event OPTIONAL
  )
{
  AHCI_CONTROLLER  *Ahci;
  AHCI_PORT        *PortData;
  UINT64           Bytes;
  EFI_STATUS       Status;

  // Without non-blocking I/O, Event is ignored and the command blocks.
  if ((This == NULL) || (Packet == NULL) || (Packet->Acb == NULL) || (Packet->Asb == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  Ahci = AHCI_FROM_PASS_THRU (This);
  if (!AhciPortHasDevice (Ahci, Port) || (PortMultiplierPort != 0xFFFF)) {
    return EFI_INVALID_PARAMETER;
  }

  // These protocols go through the same path, because the controller moves PIO and DMA data alike
  // by bus mastering. The value is used further on just to find the data direction. Others, such
  // as resets or queued commands, are turned down before anything reaches the drive.
  switch (Packet->Protocol) {
    case EFI_ATA_PASS_THRU_PROTOCOL_ATA_NON_DATA:
    case EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN:
    case EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT:
    case EFI_ATA_PASS_THRU_PROTOCOL_DMA:
    case EFI_ATA_PASS_THRU_PROTOCOL_UDMA_DATA_IN:
    case EFI_ATA_PASS_THRU_PROTOCOL_UDMA_DATA_OUT:
      break;
    default:
      return EFI_UNSUPPORTED;
  }

  Bytes = PacketBytes (Packet);
  // A buffer is required just for the direction in use, and a packet without data needs none.
  if ((Bytes != 0) && ((PacketWrites (Packet) ? Packet->OutDataBuffer : Packet->InDataBuffer) == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  // Nothing is sent. The caller gets the largest possible transfer back in its own unit, 16384
  // bytes or 32 blocks, and can split the request accordingly.
  if (Bytes > AHCI_BOUNCE_SIZE) {
    if (PacketWrites (Packet)) {
      Packet->OutTransferLength = ((Packet->Length & EFI_ATA_PASS_THRU_LENGTH_BYTES) != 0) ? AHCI_BOUNCE_SIZE : AHCI_BOUNCE_SIZE / 512;
    } else {
      Packet->InTransferLength = ((Packet->Length & EFI_ATA_PASS_THRU_LENGTH_BYTES) != 0) ? AHCI_BOUNCE_SIZE : AHCI_BOUNCE_SIZE / 512;
    }

    return EFI_BAD_BUFFER_SIZE;
  }

  PortData = &Ahci->Ports[Port];
  // Comes after the packet checks, so RamSecurityExecute gets a packet with both blocks present
  // and a data buffer where one is needed. On a port with Active clear, the same commands go to
  // the drive.
  if (PortData->Security.Active && RamSecurityIsCommand (Packet->Acb->AtaCommand)) {
    return RamSecurityExecute (&PortData->Security, Packet);
  }

  Status = AhciExecute (Ahci, Port, Packet);
  // IDENTIFY DEVICE still runs on the drive. The RAM state is written over the copy in the
  // caller's buffer once AhciExecute has succeeded, so a failed command is returned unaltered.
  if (!EFI_ERROR (Status) && PortData->Security.Active && (Packet->Acb->AtaCommand == ATA_CMD_IDENTIFY_DEVICE) &&
      (Packet->InTransferLength >= 512))
  {
    RamSecurityPatchIdentify (&PortData->Security, (UINT16 *)Packet->InDataBuffer);
  }

  return Status;
}

STATIC
EFI_STATUS
EFIAPI
AhciGetNextPort (
  IN     EFI_ATA_PASS_THRU_PROTOCOL  *This,
  IN OUT UINT16                      *Port
  )
{
  AHCI_CONTROLLER  *Ahci;
  UINT32           Next;

  if ((This == NULL) || (Port == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  Ahci = AHCI_FROM_PASS_THRU (This);
  // 0xFFFF starts the walk. Another value has to be a port with a device, normally the one
  // returned by the previous call.
  if ((*Port != 0xFFFF) && !AhciPortHasDevice (Ahci, *Port)) {
    return EFI_INVALID_PARAMETER;
  }

  Ahci->HandedOut = FALSE;   // a new port: its device walk starts afresh

  // With devices on ports 0 and 2, 0xFFFF yields 0, then 0 yields 2, and 2 ends with EFI_NOT_FOUND
  // and *Port unchanged. Next is 32 bits wide and stops at 32, so port 31 ends the walk as well.
  for (Next = (*Port == 0xFFFF) ? 0 : (UINT32)*Port + 1; Next < AHCI_MAX_PORTS; Next++) {
    if (Ahci->Ports[Next].Present) {
      *Port = (UINT16)Next;
      return EFI_SUCCESS;
    }
  }

  return EFI_NOT_FOUND;
}

STATIC
EFI_STATUS
EFIAPI
AhciGetNextDevice (
  IN     EFI_ATA_PASS_THRU_PROTOCOL  *This,
  IN     UINT16                      Port,
  IN OUT UINT16                      *PortMultiplierPort
  )
{
  AHCI_CONTROLLER  *Ahci;

  // The order matters: the NULL tests come before the controller is derived from This.
  if ((This == NULL) || (PortMultiplierPort == NULL) || !AhciPortHasDevice (AHCI_FROM_PASS_THRU (This), Port) ||
      (*PortMultiplierPort != 0xFFFF))
  {
    return EFI_INVALID_PARAMETER;
  }

  //
  // The device on the port itself is the first and last; its port
  // multiplier port is 0xFFFF, the same value that starts a walk, so the
  // call after handing it out ends the walk.
  //
  Ahci = AHCI_FROM_PASS_THRU (This);
  // The first call for a port sets the mark and succeeds, leaving *PortMultiplierPort at 0xFFFF.
  // The second call finds the mark, clears it and returns EFI_NOT_FOUND, so a third would begin
  // again. Asking about a different port ignores the mark and starts that port's walk.
  if (Ahci->HandedOut && (Ahci->HandedOutPort == Port)) {
    Ahci->HandedOut = FALSE;
    return EFI_NOT_FOUND;
  }

  Ahci->HandedOut     = TRUE;
  Ahci->HandedOutPort = Port;
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
EFIAPI
AhciBuildDevicePath (
  IN     EFI_ATA_PASS_THRU_PROTOCOL  *This,
  IN     UINT16                      Port,
  IN     UINT16                      PortMultiplierPort,
  OUT    EFI_DEVICE_PATH_PROTOCOL    **DevicePath
  )
{
  SATA_DEVICE_PATH          *Node;
  EFI_DEVICE_PATH_PROTOCOL  *End;

  if ((This == NULL) || (DevicePath == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  if (!AhciPortHasDevice (AHCI_FROM_PASS_THRU (This), Port) || (PortMultiplierPort != 0xFFFF)) {
    return EFI_NOT_FOUND;
  }

  // One allocation holds the SATA node and the end node after it. The caller owns it and frees it
  // with FreePool. Being zeroed, it already has the right value for the high length bytes and the
  // LUN.
  Node = (SATA_DEVICE_PATH *)AllocateZeroPool (sizeof (SATA_DEVICE_PATH) + END_DEVICE_PATH_LENGTH);
  if (Node == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Node->Header.Type              = MESSAGING_DEVICE_PATH;
  Node->Header.SubType           = MSG_SATA_DP;
  Node->Header.Length[0]         = sizeof (SATA_DEVICE_PATH);
  Node->HBAPortNumber            = Port;
  Node->PortMultiplierPortNumber = PortMultiplierPort;
  End                            = (EFI_DEVICE_PATH_PROTOCOL *)(Node + 1);
  End->Type                      = END_DEVICE_PATH_TYPE;
  End->SubType                   = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End->Length[0]                 = END_DEVICE_PATH_LENGTH;
  *DevicePath                    = &Node->Header;
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
EFIAPI
AhciGetDevice (
  IN  EFI_ATA_PASS_THRU_PROTOCOL  *This,
  IN  EFI_DEVICE_PATH_PROTOCOL    *DevicePath,
  OUT UINT16                      *Port,
  OUT UINT16                      *PortMultiplierPort
  )
{
  // The reverse of AhciBuildDevicePath. It looks at the first node alone and does not require an
  // end node behind it.
  SATA_DEVICE_PATH  *Node;

  if ((This == NULL) || (DevicePath == NULL) || (Port == NULL) || (PortMultiplierPort == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  // The length is checked before the cast, because the port fields lie beyond the generic header
  // and exist just in a node of full size.
  if ((DevicePath->Type != MESSAGING_DEVICE_PATH) || (DevicePath->SubType != MSG_SATA_DP) ||
      (DevicePath->Length[0] != sizeof (SATA_DEVICE_PATH)) || (DevicePath->Length[1] != 0))
  {
    return EFI_UNSUPPORTED;
  }

  Node = (SATA_DEVICE_PATH *)DevicePath;
  if (!AhciPortHasDevice (AHCI_FROM_PASS_THRU (This), Node->HBAPortNumber) || (Node->PortMultiplierPortNumber != 0xFFFF)) {
    return EFI_NOT_FOUND;
  }

  *Port               = Node->HBAPortNumber;
  *PortMultiplierPort = Node->PortMultiplierPortNumber;
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
EFIAPI
AhciResetPort (
  IN EFI_ATA_PASS_THRU_PROTOCOL  *This,
  IN UINT16                      Port
  )
{
  if ((This == NULL) || !AhciPortHasDevice (AHCI_FROM_PASS_THRU (This), Port)) {
    return EFI_INVALID_PARAMETER;
  }

  // Restarts the command engine. The DMA area, the Present flag and the RAM security state of the
  // port are kept.
  AhciRecoverPort (AHCI_FROM_PASS_THRU (This), Port);
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
EFIAPI
AhciResetDevice (
  IN EFI_ATA_PASS_THRU_PROTOCOL  *This,
  IN UINT16                      Port,
  IN UINT16                      PortMultiplierPort
  )
{
  // With the device attached directly, resetting it is the same as resetting its port.
  // AhciResetPort checks This and Port.
  if (PortMultiplierPort != 0xFFFF) {
    return EFI_INVALID_PARAMETER;
  }

  return AhciResetPort (This, Port);
}

// What the drive on a port says of itself, and the RAM security set for a
// drive without its own.
STATIC
VOID
AhciLookAtDrive (
  IN AHCI_CONTROLLER  *Ahci,
  IN UINT16           Port
  )
{
  // Runs during AhciStart, before the protocol is installed. It calls AhciExecute directly, so it
  // sees the identify data as the drive gives it.
  EFI_ATA_PASS_THRU_COMMAND_PACKET  Packet;
  EFI_ATA_COMMAND_BLOCK             Acb;
  EFI_ATA_STATUS_BLOCK              Asb;
  UINT16                            *Identify;
  CHAR8                             Model[41];
  EFI_STATUS                        Status;

  Identify = (UINT16 *)AllocateZeroPool (512);
  if (Identify == NULL) {
    return;
  }

  ZeroMem (&Packet, sizeof (Packet));
  ZeroMem (&Acb, sizeof (Acb));
  Acb.AtaCommand           = ATA_CMD_IDENTIFY_DEVICE;
  Acb.AtaDeviceHead        = 0xE0;
  Packet.Acb               = &Acb;
  Packet.Asb               = &Asb;
  Packet.Timeout           = 30000000;
  Packet.InDataBuffer      = Identify;
  Packet.InTransferLength  = 512;
  Packet.Protocol          = EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN;
  Packet.Length            = EFI_ATA_PASS_THRU_LENGTH_BYTES | EFI_ATA_PASS_THRU_LENGTH_SECTOR_COUNT;
  Status                   = AhciExecute (Ahci, Port, &Packet);
  // The security record is still all zero here, so Active stays FALSE and later security commands
  // go to the drive.
  if (EFI_ERROR (Status)) {
    AsciiPrint ("AhciAtaPassThru: port %u: IDENTIFY DEVICE %r (status 0x%02x error 0x%02x)\r\n", Port, Status, Asb.AtaStatus, Asb.AtaError);
    FreePool (Identify);
    return;
  }

  // Words 27 to 46 hold the 40 characters of the model, the first of each pair in the high byte:
  // 0x5145 reads as "QE".
  for (UINTN Index = 0; Index < 20; Index++) {
    Model[Index * 2]     = (CHAR8)(Identify[27 + Index] >> 8);
    Model[Index * 2 + 1] = (CHAR8)Identify[27 + Index];
  }

  Model[40] = '\0';
  // The model is padded with spaces at the end. Testing Index first stops the loop at the start of
  // the array when the name is blank throughout.
  for (UINTN Index = 40; Index > 0 && Model[Index - 1] == ' '; Index--) {
    Model[Index - 1] = '\0';
  }

  AsciiPrint ("AhciAtaPassThru: port %u: \"%a\", IDENTIFY word 82 0x%04x, word 128 0x%04x\r\n", Port, Model, Identify[82], Identify[128]);
  if ((Identify[82] & ATA_CMDSET82_SECURITY_SUPPORTED) == 0) {
    //
    // Ask the drive itself once for a security command that changes
    // nothing (ERASE PREPARE only arms ERASE UNIT), to show what it says.
    //
    ZeroMem (&Packet, sizeof (Packet));
    ZeroMem (&Acb, sizeof (Acb));
    Acb.AtaCommand    = ATA_CMD_SECURITY_ERASE_PREPARE;
    Acb.AtaDeviceHead = 0xE0;
    Packet.Acb        = &Acb;
    Packet.Asb        = &Asb;
    Packet.Timeout    = 30000000;
    Packet.Protocol   = EFI_ATA_PASS_THRU_PROTOCOL_ATA_NON_DATA;
    Packet.Length     = EFI_ATA_PASS_THRU_LENGTH_NO_DATA_TRANSFER;
    // The answer is just logged and does not decide what follows. If the drive refuses,
    // AhciExecute has already recovered the port by the time it returns.
    Status            = AhciExecute (Ahci, Port, &Packet);
    AsciiPrint ("AhciAtaPassThru: port %u: no security feature set; the drive answers SECURITY ERASE PREPARE with %r (status 0x%02x error 0x%02x)\r\n", Port, Status, Asb.AtaStatus, Asb.AtaError);
    RamSecurityInit (&Ahci->Ports[Port].Security);
    AsciiPrint ("AhciAtaPassThru: port %u: security kept in RAM: enabled, locked, 5 attempts\r\n", Port);
  }

  FreePool (Identify);
}

STATIC
EFI_STATUS
EFIAPI
AhciSupported (
  IN EFI_DRIVER_BINDING_PROTOCOL  *This,
  IN EFI_HANDLE                   Controller,
  IN EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath
  )
{
  EFI_PCI_IO_PROTOCOL  *PciIo;
  UINT8                ClassCode[3];
  EFI_STATUS           Status;

  // Opening BY_DRIVER fails if another driver already manages the controller, so this also tests
  // whether it is free.
  Status = gBS->OpenProtocol (Controller, &gEfiPciIoProtocolGuid, (VOID **)&PciIo, This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // The three bytes arrive lowest first: programming interface, sub-class, base class. An AHCI
  // controller therefore reads as 01h, 06h, 01h.
  Status = PciIo->Pci.Read (PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, 3, ClassCode);
  if (!EFI_ERROR (Status) &&
      ((ClassCode[2] != PCI_CLASS_MASS_STORAGE) || (ClassCode[1] != PCI_CLASS_MASS_STORAGE_SATADPA) || (ClassCode[0] != 0x01)))
  {
    Status = EFI_UNSUPPORTED;
  }

  // Closed on a match as well, because AhciStart opens the protocol again for itself.
  gBS->CloseProtocol (Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
  return Status;
}

STATIC
VOID
AhciRelease (
  IN AHCI_CONTROLLER  *Ahci
  )
{
  for (UINT16 Port = 0; Port < AHCI_MAX_PORTS; Port++) {
    // Area is NULL for ports that are not implemented or failed to start. For the others, the
    // engines stop before the memory goes.
    if (Ahci->Ports[Port].Area != NULL) {
      AhciStopPort (Ahci, Port, TRUE);
      AhciFreePortArea (Ahci, &Ahci->Ports[Port]);
    }
  }

  // Must follow the port shutdown: restoring the old attributes may switch off memory decoding,
  // and the registers could then no longer be reached.
  Ahci->PciIo->Attributes (Ahci->PciIo, EfiPciIoAttributeOperationSet, Ahci->OriginalAttributes, NULL);
  // Wipes the signature and the passwords in the RAM security records before the memory goes back
  // to the pool.
  ZeroMem (Ahci, sizeof (*Ahci));
  FreePool (Ahci);
}

STATIC
EFI_STATUS
EFIAPI
AhciStart (
  IN EFI_DRIVER_BINDING_PROTOCOL  *This,
  IN EFI_HANDLE                   Controller,
  IN EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath
  )
{
  EFI_PCI_IO_PROTOCOL  *PciIo;
  AHCI_CONTROLLER      *Ahci;
  UINT64               Supported;
  EFI_STATUS           Status;

  // Stays open while the driver runs and is closed by AhciStop. The failure paths below close it
  // themselves.
  Status = gBS->OpenProtocol (Controller, &gEfiPciIoProtocolGuid, (VOID **)&PciIo, This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // Zeroing matters: a NULL Area, a clear Present and a clear HandedOut are the starting state
  // that the port code, AhciRelease and the walks rely on.
  Ahci = (AHCI_CONTROLLER *)AllocateZeroPool (sizeof (AHCI_CONTROLLER));
  if (Ahci == NULL) {
    gBS->CloseProtocol (Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
    return EFI_OUT_OF_RESOURCES;
  }

  Ahci->Signature  = AHCI_CONTROLLER_SIGNATURE;
  Ahci->Controller = Controller;
  Ahci->PciIo      = PciIo;
  // Saved before anything is enabled, so AhciRelease can put back what was there.
  PciIo->Attributes (PciIo, EfiPciIoAttributeOperationGet, 0, &Ahci->OriginalAttributes);
  Status = PciIo->Attributes (PciIo, EfiPciIoAttributeOperationSupported, 0, &Supported);
  if (!EFI_ERROR (Status)) {
    // Masked with the supported set, since asking to enable an unsupported attribute makes the
    // call fail. Memory decoding is needed for the registers and bus mastering for DMA.
    Status = PciIo->Attributes (PciIo, EfiPciIoAttributeOperationEnable, Supported & (EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER), NULL);
  }

  if (EFI_ERROR (Status)) {
    FreePool (Ahci);
    gBS->CloseProtocol (Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
    return Status;
  }

  // AHCI mode is switched on before the other registers are used, as a controller that also has a
  // legacy mode requires.
  AhciWrite (Ahci, AHCI_GHC, AhciRead (Ahci, AHCI_GHC) | AHCI_GHC_AE);
  Ahci->PortsImplemented = AhciRead (Ahci, AHCI_PI);
  AsciiPrint ("AhciAtaPassThru: CAP 0x%08x, ports implemented 0x%08x\r\n", AhciRead (Ahci, AHCI_CAP), Ahci->PortsImplemented);
  for (UINT16 Port = 0; Port < AHCI_MAX_PORTS; Port++) {
    // One bit per port: 0x3F stands for ports 0 to 5. Registers of ports that are not implemented
    // must not be touched.
    if (((Ahci->PortsImplemented >> Port) & 1) == 0) {
      continue;
    }

    // A port that fails to start is passed over without failing the controller, so the driver
    // binds even when no drive is connected. Packet devices are left out because they reject
    // IDENTIFY DEVICE.
    if (!EFI_ERROR (AhciStartPort (Ahci, Port)) && !Ahci->Ports[Port].Atapi) {
      AhciLookAtDrive (Ahci, Port);
    }
  }

  // The non-blocking attribute is not claimed, which is what allows AhciPassThru to ignore Event.
  Ahci->Mode.Attributes        = EFI_ATA_PASS_THRU_ATTRIBUTES_PHYSICAL | EFI_ATA_PASS_THRU_ATTRIBUTES_LOGICAL;
  // Callers' buffers need no alignment, because the controller reads and writes the bounce buffer
  // and the CPU copies from there.
  Ahci->Mode.IoAlign           = 0;
  Ahci->PassThru.Mode          = &Ahci->Mode;
  Ahci->PassThru.PassThru      = AhciPassThru;
  Ahci->PassThru.GetNextPort   = AhciGetNextPort;
  Ahci->PassThru.GetNextDevice = AhciGetNextDevice;
  Ahci->PassThru.BuildDevicePath = AhciBuildDevicePath;
  Ahci->PassThru.GetDevice     = AhciGetDevice;
  Ahci->PassThru.ResetPort     = AhciResetPort;
  Ahci->PassThru.ResetDevice   = AhciResetDevice;
  // Done last, since other drivers can call the functions as soon as the protocol is on the
  // handle. The ports and the function table have to be ready by then.
  Status = gBS->InstallMultipleProtocolInterfaces (&Controller, &gEfiAtaPassThruProtocolGuid, &Ahci->PassThru, NULL);
  if (EFI_ERROR (Status)) {
    AhciRelease (Ahci);
    gBS->CloseProtocol (Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
    return Status;
  }

  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
EFIAPI
AhciStop (
  IN EFI_DRIVER_BINDING_PROTOCOL  *This,
  IN EFI_HANDLE                   Controller,
  IN UINTN                        NumberOfChildren,
  IN EFI_HANDLE                   *ChildHandleBuffer
  )
{
  EFI_ATA_PASS_THRU_PROTOCOL  *PassThru;
  AHCI_CONTROLLER             *Ahci;
  EFI_STATUS                  Status;

  // GET_PROTOCOL just fetches the pointer and leaves no open to be closed here.
  Status = gBS->OpenProtocol (Controller, &gEfiAtaPassThruProtocolGuid, (VOID **)&PassThru, This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR (Status)) {
    return EFI_UNSUPPORTED;
  }

  Ahci = AHCI_FROM_PASS_THRU (PassThru);
  // BASE_CR computes the address without checking it, so the signature is compared by hand, in
  // case the protocol on this handle belongs to another driver.
  if (Ahci->Signature != AHCI_CONTROLLER_SIGNATURE) {
    return EFI_UNSUPPORTED;
  }

  // Uninstalling comes before the teardown. If a consumer will not let go, the call fails and the
  // controller is left fully working.
  Status = gBS->UninstallMultipleProtocolInterfaces (Controller, &gEfiAtaPassThruProtocolGuid, &Ahci->PassThru, NULL);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  AhciRelease (Ahci);
  // Comes after AhciRelease, which still needs PCI I/O for the registers, the mappings and the
  // attributes.
  gBS->CloseProtocol (Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

// Just publishes the driver binding and touches no hardware. The firmware calls Supported and
// Start later, when it connects controllers.
EFI_STATUS
EFIAPI
AhciAtaPassThruEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  mAhciBinding.Supported           = AhciSupported;
  mAhciBinding.Start               = AhciStart;
  mAhciBinding.Stop                = AhciStop;
  // When several drivers support a controller, the firmware tries those with a higher binding
  // version first.
  mAhciBinding.Version             = 0x10;
  mAhciBinding.ImageHandle         = ImageHandle;
  mAhciBinding.DriverBindingHandle = ImageHandle;
  return gBS->InstallMultipleProtocolInterfaces (&mAhciBinding.DriverBindingHandle, &gEfiDriverBindingProtocolGuid, &mAhciBinding, NULL);
}
