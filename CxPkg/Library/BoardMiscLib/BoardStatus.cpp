/** @file
  Board status from the GPIO expander's mirror in SRAM: the M.2 slot, the
  equipment mode, and the PCIe root ports this board brings up.
**/
#include <Uefi.h>
#include <Library/BoardMiscLib.h>
#include <Library/PlatformLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>

// Both expander ports share one 32-bit word, with Port * 8 + Bit as the position: port 1 bit 7 is
// bit 15. Positions beyond 31 wrap, so port 4 bit 3 (35) reads bit 3. Value is written without a
// check and must not be NULL.
EFI_STATUS
EFIAPI
LibGetPCA9555Status (
  IN  UINT32  Port,
  IN  UINT8   Bit,
  OUT UINT8   *Value
  )
{
  UINT32  Inputs;

  Inputs = MmioRead32 ((UINTN)SRAM_MBX_PCA9555_INPUT);
  DEBUG ((DEBUG_INFO, "\r PCA9555 In Port PCA9555 Status(0x%x)...(0x%x)\n", Inputs, (UINT32)SRAM_MBX_PCA9555_INPUT));
  *Value = (UINT8)((Inputs >> ((Port * 8 + Bit) & 31)) & 1);
  DEBUG ((
    DEBUG_INFO,
    "\r LibGetPCA9555Status() Rd Input Levels Ret(%u) Port(%u) Bit(%u) Value(0x%x)...\n",
    (UINT32)EFI_SUCCESS,
    Port,
    (UINT32)Bit,
    (UINT32)*Value
    ));
  return EFI_SUCCESS;
}

// Each of the four lines comes from its own read of the mirror, not from one snapshot. IsPcie is
// written only when all four reads succeed.
EFI_STATUS
EFIAPI
LibGetM2Status (
  OUT UINT8  *IsPcie
  )
{
  EFI_STATUS  Status;
  UINT8       P17;
  UINT8       P06;
  UINT8       P07;
  UINT8       P05;

  if (IsPcie == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Status = LibGetPCA9555Status (1, 7, &P17);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = LibGetPCA9555Status (0, 6, &P06);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = LibGetPCA9555Status (0, 7, &P07);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = LibGetPCA9555Status (0, 5, &P05);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  DEBUG ((
    DEBUG_INFO,
    "\r LibGetPCA9555Status: 0x%x, Port1_Bit7(0x%x) Port0_Bit6(0x%x) Port0_Bit7(0x%x) Port0_Bit5(0x%x) \n",
    (UINT32)Status,
    (UINT32)P17,
    (UINT32)P06,
    (UINT32)P07,
    (UINT32)P05
    ));

  // The lines form two pairs, P17/P06 and P07/P05. A pair with both lines low means a SATA drive.
  // With a high line in each pair the slot holds a PCIe device, unless P17 and P07 are both high,
  // which means empty even if P06 and P05 are high too. Example: P17 and P05 high gives PCIe; P17
  // and P06 high leaves the second pair low and gives SATA.
  if (((P17 != 0) || (P06 != 0)) && ((P07 != 0) || (P05 != 0))) {
    if ((P17 == 1) && (P07 == 1)) {
      DEBUG ((DEBUG_INFO, "\r both m.2 offline \n"));
      *IsPcie = 0;
    } else {
      DEBUG ((DEBUG_INFO, "\r pcie online \n"));
      *IsPcie = 1;
    }
  } else {
    DEBUG ((DEBUG_INFO, "\r sata ssd online \n"));
    *IsPcie = 0;
  }
  return EFI_SUCCESS;
}

// A result of 0 covers a SATA drive, an empty slot and a failed read alike; only 1 is definite.
UINT8
EFIAPI
LibIsM2Pcie (
  VOID
  )
{
  UINT8  IsPcie;

  IsPcie = 0;
  if (EFI_ERROR (LibGetM2Status (&IsPcie))) {
    IsPcie = 0;
  }
  DEBUG ((DEBUG_INFO, "\r m.2 status: 0x%x. \n", (UINT32)IsPcie));
  return IsPcie;
}

UINTN
EFIAPI
LibGetEquipMode (
  VOID
  )
{
  UINT8  Value;

  Value = 0;
  if (EFI_ERROR (LibGetPCA9555Status (PCA9555_EQUIP_MODE_PORT, PCA9555_EQUIP_MODE_BIT, &Value))) {
    Value = 0;
  }
  DEBUG ((DEBUG_INFO, " Y210_HQ_P0_B0_CPU_GPIO1 value is %x\n", (UINT32)Value));
  if (Value != 0) {
    DEBUG ((DEBUG_INFO, "EquipMode is open \n"));
    return 1;
  }
  DEBUG ((DEBUG_INFO, "EquipMode is disable \n"));
  return 0;
}

//
// The ports of this board and their link configuration ids: the two M.2
// lanes (ports 0 and 1) only with a PCIe device in the slot; in equipment
// mode the second entry is the mode value itself (1), otherwise the first
// two entries are empty slots.
//
STATIC CONST UINT32  mPortsM2[]     = { 0, 1, 2, 3, 4, 6, 8, 18 };
// Paired with mPortsM2 by index. The copy loop is bounded by the port array, so both arrays must
// keep the same length.
STATIC CONST UINT32  mConfigsM2[]   = { 10, 10, 9, 9, 10, 8, 6, 10 };
STATIC CONST UINT32  mPortsNoM2[]   = { 4, 6, 8, 18 };
STATIC CONST UINT32  mConfigsNoM2[] = { 10, 8, 6, 10 };

// Writes eight entries with a PCIe device in the slot, otherwise four, and none when Enable is 0.
// No count is returned: the caller provides room for eight and fills the arrays beforehand to
// recognise the entries left alone.
VOID
EFIAPI
BoardGetPciePortMap (
  OUT UINT32  *Ports,
  OUT UINT32  *Configs,
  IN  UINT32  Enable
  )
{
  UINTN  Index;
  UINTN  EquipMode;

  if (Enable == 0) {
    return;
  }

  if (LibIsM2Pcie () != 0) {
    EquipMode = LibGetEquipMode ();
    for (Index = 0; Index < ARRAY_SIZE (mPortsM2); Index++) {
      Ports[Index]   = mPortsM2[Index];
      Configs[Index] = mConfigsM2[Index];
    }
    if (EquipMode == 1) {
      Ports[1] = (UINT32)EquipMode;
    } else {
      // Configs[0] and Configs[1] keep their 10; BoardPciePortMapWalk skips these slots without
      // looking at the configuration.
      Ports[0] = BOARD_PCIE_PORT_NONE;
      Ports[1] = BOARD_PCIE_PORT_NONE;
    }
    return;
  }

  for (Index = 0; Index < ARRAY_SIZE (mPortsNoM2); Index++) {
    Ports[Index]   = mPortsNoM2[Index];
    Configs[Index] = mConfigsNoM2[Index];
  }
}

// Merges the list with a rising port counter, so the ports must be in ascending order, empty slots
// aside. With { 4, 6, 8, 18 } the counter passes 0 to 3, Visit gets port 4, then 5 is passed, and
// so on. An entry equal to or below a port already visited is never matched, and the walk ends
// without reaching the entries after it.
VOID
EFIAPI
BoardPciePortMapWalk (
  IN CONST UINT32           *Ports,
  IN CONST UINT32           *Configs,
  IN UINTN                  Entries,
  IN BOARD_PCIE_PORT_VISIT  Visit,
  IN VOID                   *Context
  )
{
  UINTN   Index;
  UINT32  Port;

  Index = 0;
  Port  = 0;
  while ((Port < BOARD_PCIE_PORT_IDS) && (Index < Entries)) {
    // Only Index moves here; Port stays, so the next entry can still match the current port.
    if (Ports[Index] == BOARD_PCIE_PORT_NONE) {
      Index++;
    } else if (Ports[Index] == Port) {
      Visit (Port, Configs[Index], Context);
      Index++;
      Port++;
    } else {
      Port++;
    }
  }
}
