/** @file
  HII Configuration Routing protocol: routes <ConfigRequest> and
  <ConfigResp> strings to the drivers that own the storage, and converts
  between those strings and byte buffers.
**/
#ifndef PROTOCOL_HII_CONFIG_ROUTING_H_
#define PROTOCOL_HII_CONFIG_ROUTING_H_

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

/* Declares the GUID under which the routing table is found and the table itself, six function
   pointers that each take the table as This. ExtractConfig and ExportConfig gather settings as
   strings and RouteConfig hands changed ones out, while BlockToConfig and ConfigToBlock convert
   between a string and a byte buffer. */
inline EFI_GUID gEfiHiiConfigRoutingProtocolGuid = { 0x587e72d7, 0xcc50, 0x4f79, { 0x82, 0x09, 0xca, 0x29, 0x1f, 0xc1, 0xa1, 0x0f } };

typedef struct _EFI_HII_CONFIG_ROUTING_PROTOCOL EFI_HII_CONFIG_ROUTING_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_HII_EXTRACT_CONFIG)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, CONST EFI_STRING Request, EFI_STRING *Progress, EFI_STRING *Results);
typedef EFI_STATUS (EFIAPI *EFI_HII_EXPORT_CONFIG)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, EFI_STRING *Results);
typedef EFI_STATUS (EFIAPI *EFI_HII_ROUTE_CONFIG)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, CONST EFI_STRING Configuration, EFI_STRING *Progress);
/* BlockSize is passed by value here because Block is only read; the string comes back through
   Config. */
typedef EFI_STATUS (EFIAPI *EFI_HII_BLOCK_TO_CONFIG)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, CONST EFI_STRING ConfigRequest, CONST UINT8 *Block, CONST UINTN BlockSize, EFI_STRING *Config, EFI_STRING *Progress);
/* Reverse of BlockToConfig: Block is written, and BlockSize is a pointer so that the call can
   report a size or position back as well as take the buffer length. */
typedef EFI_STATUS (EFIAPI *EFI_HII_CONFIG_TO_BLOCK)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, CONST EFI_STRING ConfigResp, UINT8 *Block, UINTN *BlockSize, EFI_STRING *Progress);
typedef EFI_STATUS (EFIAPI *EFI_HII_GET_ALT_CFG)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, CONST EFI_STRING ConfigResp, CONST EFI_GUID *Guid, CONST EFI_STRING Name, CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, CONST UINT16 *AltCfgId, EFI_STRING *AltCfgResp);

struct _EFI_HII_CONFIG_ROUTING_PROTOCOL {
  EFI_HII_EXTRACT_CONFIG   ExtractConfig;
  EFI_HII_EXPORT_CONFIG    ExportConfig;
  EFI_HII_ROUTE_CONFIG     RouteConfig;
  EFI_HII_BLOCK_TO_CONFIG  BlockToConfig;
  EFI_HII_CONFIG_TO_BLOCK  ConfigToBlock;
  EFI_HII_GET_ALT_CFG      GetAltConfig;
};

/* Six pointers of 8 bytes make 48, so this holds for 64-bit builds only. */
static_assert (sizeof (EFI_HII_CONFIG_ROUTING_PROTOCOL) == 48, "HII config routing protocol");
/* Three pointers precede BlockToConfig: 3 * 8 = 24. */
static_assert (OFFSET_OF (EFI_HII_CONFIG_ROUTING_PROTOCOL, BlockToConfig) == 24, "HII config routing protocol");

#endif
