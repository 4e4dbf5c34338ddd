/** @file
  ATA/ATAPI (ACS-3): the 512-byte IDENTIFY DEVICE data, the task-file
  status and error bits, and the command codes the firmware sends,
  those of the security feature set among them.

  ATA strings in IDENTIFY data (serial, firmware revision, model) hold two
  characters per word, the first one in the word's high byte, padded with
  spaces.
**/
#ifndef INDUSTRY_STANDARD_ATAPI_H_
#define INDUSTRY_STANDARD_ATAPI_H_

#include <Base.h>

#pragma pack(push, 1)

// Member names follow the word numbers of the IDENTIFY DEVICE data.
typedef struct {
  // The 256 words are laid out back to back under pack(1), so the structure can be placed directly
  // over the 512-byte block that IDENTIFY DEVICE returns. Members must keep their width and order:
  // one extra or missing word shifts the meaning of everything after it. Multi-byte members read
  // correctly on a little-endian CPU.
  UINT16  GeneralConfiguration;               // 0: bit 15 clear = ATA device
  UINT16  ObsoleteCylinders;                  // 1
  UINT16  SpecificConfiguration;              // 2
  UINT16  ObsoleteHeads;                      // 3
  UINT16  Retired4[2];                        // 4-5
  UINT16  ObsoleteSectorsPerTrack;            // 6
  UINT16  ReservedCfa7[2];                    // 7-8
  UINT16  Retired9;                           // 9
  // Not NUL-terminated: 20 characters fill 20 bytes, so string functions must be given the length.
  // Because the first character sits in the high byte, a word holding "AB" is 0x4142 and lies in
  // memory as 'B', 'A'. Swap each byte pair before printing or comparing, then trim the padding
  // spaces. FirmwareRevision and ModelNumber need the same treatment.
  CHAR8   SerialNumber[20];                   // 10-19
  UINT16  Retired20[2];                       // 20-21
  UINT16  Obsolete22;                         // 22
  CHAR8   FirmwareRevision[8];                // 23-26
  CHAR8   ModelNumber[40];                    // 27-46
  UINT16  MaxSectorsPerDrq;                   // 47: bits 7:0, READ/WRITE MULTIPLE
  UINT16  TrustedComputing;                   // 48
  UINT16  Capabilities49;                     // 49: bit 9 LBA, bit 8 DMA
  UINT16  Capabilities50;                     // 50
  UINT16  Obsolete51[2];                      // 51-52
  // Check this word before using the members it covers: without bit 1 the cycle times in words
  // 65-68 carry no meaning, and without bit 2 neither does UltraDmaModes.
  UINT16  FieldValidity;                      // 53: bit 2 word 88 valid, bit 1 words 64-70 valid
  UINT16  Obsolete54[5];                      // 54-58
  UINT16  MultipleSectorSetting;              // 59
  // A count of sectors, so the last valid LBA is this value minus one. A 28-bit field tops out at
  // 0x0FFFFFFF; larger drives report their real size in UserAddressableSectors48.
  UINT32  UserAddressableSectors;             // 60-61: 28-bit LBA capacity
  UINT16  Obsolete62;                         // 62
  // Supported and selected modes share the word: the low byte is what the drive can do, the high
  // byte what is in effect now. For example 0x0407 means modes 0 to 2 are supported and mode 2 is
  // selected.
  UINT16  MultiwordDmaModes;                  // 63: bits 2:0 supported, 10:8 selected
  UINT16  PioModesSupported;                  // 64
  UINT16  MinMultiwordDmaCycleTime;           // 65
  UINT16  RecMultiwordDmaCycleTime;           // 66
  UINT16  MinPioCycleTime;                    // 67
  UINT16  MinPioCycleTimeIordy;               // 68
  UINT16  AdditionalSupported;                // 69
  UINT16  Reserved70;                         // 70
  UINT16  ReservedIdentifyPacket71[4];        // 71-74
  // Stored as depth minus one, so a drive with 32 tags reports 31 and a value of 0 means one
  // command. Mask with 0x1F and add 1; the depth matters only when SataCapabilities reports native
  // command queuing.
  UINT16  QueueDepth;                         // 75: bits 4:0 = depth - 1
  UINT16  SataCapabilities;                   // 76: bit 8 native command queuing
  UINT16  SataAdditionalCapabilities;         // 77
  UINT16  SataFeaturesSupported;              // 78
  UINT16  SataFeaturesEnabled;                // 79
  UINT16  MajorVersion;                       // 80
  UINT16  MinorVersion;                       // 81
  // Words 82-84 tell what the drive implements and words 85-87 what is switched on at the moment.
  // A feature can be supported yet disabled, so test the word that answers the actual question.
  UINT16  CommandSetSupported82;              // 82: bit 1 security feature set
  UINT16  CommandSetSupported83;              // 83: bit 10 48-bit address feature set
  UINT16  CommandSetSupported84;              // 84
  UINT16  CommandSetEnabled85;                // 85
  UINT16  CommandSetEnabled86;                // 86: bit 10 48-bit address enabled
  UINT16  CommandSetDefault87;                // 87
  // Same split as MultiwordDmaModes: 0x207F means modes 0 to 6 are supported and mode 5 (bit 13)
  // is selected.
  UINT16  UltraDmaModes;                      // 88: bits 6:0 supported, 14:8 selected
  UINT16  NormalSecurityEraseTime;            // 89
  UINT16  EnhancedSecurityEraseTime;          // 90
  UINT16  CurrentApmLevel;                    // 91
  UINT16  MasterPasswordIdentifier;           // 92: 0x0000 and 0xFFFF not supported
  UINT16  HardwareResetResult;                // 93
  UINT16  Obsolete94;                         // 94
  UINT16  StreamMinRequestSize;               // 95
  UINT16  StreamTransferTimeDma;              // 96
  UINT16  StreamAccessLatency;                // 97
  UINT16  StreamPerformanceGranularity[2];    // 98-99
  // Meaningful only when word 83 bit 10 reports the 48-bit address feature set; otherwise use the
  // 28-bit count. Like that one it is a sector count, not a byte count, so multiply by the logical
  // sector size in 64-bit arithmetic.
  UINT64  UserAddressableSectors48;           // 100-103: 48-bit LBA capacity
  UINT16  StreamTransferTimePio;              // 104
  UINT16  MaxDataSetManagementBlocks;         // 105
  UINT16  PhysicalLogicalSectorSize;          // 106: bit 12 logical sector > 256 words
  UINT16  InterSeekDelay;                     // 107
  UINT16  WorldWideName[4];                   // 108-111
  UINT16  Reserved112[4];                     // 112-115
  UINT16  Obsolete116;                        // 116
  // Two 16-bit halves, to be joined as [0] | ([1] << 16). The result counts words, not bytes: 2048
  // and 0 give 2048 words, a 4096-byte sector. Use it only when word 106 is valid and has
  // ATA_LOGICAL_SECTOR_LONGER set; otherwise the logical sector is 256 words, 512 bytes.
  UINT16  LogicalSectorSize[2];               // 117-118: words per logical sector, low word first
  UINT16  CommandSetSupported119;             // 119
  UINT16  CommandSetEnabled120;               // 120
  UINT16  Reserved121[6];                     // 121-126
  UINT16  Obsolete127;                        // 127
  // A snapshot taken when the drive answered IDENTIFY DEVICE. Security commands change these bits,
  // so issue IDENTIFY DEVICE again after one to see the new state.
  UINT16  SecurityStatus;                     // 128: ATA_SECURITY_* bits
  UINT16  VendorSpecific129[31];              // 129-159
  UINT16  CfaPowerMode;                       // 160
  UINT16  ReservedCfa161[7];                  // 161-167
  UINT16  NominalFormFactor;                  // 168
  UINT16  DataSetManagement;                  // 169
  UINT16  AdditionalProductId[4];             // 170-173
  UINT16  Reserved174[2];                     // 174-175
  UINT16  CurrentMediaSerialNumber[30];       // 176-205
  UINT16  SctCommandTransport;                // 206
  UINT16  Reserved207[2];                     // 207-208
  UINT16  LogicalSectorAlignment;             // 209
  UINT16  WriteReadVerifySectorMode3[2];      // 210-211
  UINT16  WriteReadVerifySectorMode2[2];      // 212-213
  UINT16  Obsolete214[3];                     // 214-216
  UINT16  NominalMediaRotationRate;           // 217: 1 = non-rotating
  UINT16  Reserved218;                        // 218
  UINT16  Obsolete219;                        // 219
  UINT16  WriteReadVerifyMode;                // 220
  UINT16  Reserved221;                        // 221
  UINT16  TransportMajorVersion;              // 222
  UINT16  TransportMinorVersion;              // 223
  UINT16  Reserved224[6];                     // 224-229
  UINT16  ExtendedUserAddressableSectors[4];  // 230-233
  UINT16  MinBlocksDownloadMicrocode;         // 234
  UINT16  MaxBlocksDownloadMicrocode;         // 235
  UINT16  Reserved236[19];                    // 236-254
  // When the low byte holds 0xA5, the high byte is chosen so that all 512 bytes add up to 0 modulo
  // 256. Without that signature the checksum is not present and must not be tested.
  UINT16  IntegrityWord;                      // 255: 0xA5 in bits 7:0, checksum in 15:8
} ATA_IDENTIFY_DATA;

#pragma pack(pop)

// Converts an IDENTIFY word number to a byte offset, for example word 10 to 20 and word 128 to
// 256. The assertions at the end use it to tie members to their word numbers.
#define ATA_IDENTIFY_WORD_OFFSET(Word)  ((Word) * 2)

// Word 82.
#define ATA_CMDSET82_SMART_SUPPORTED     BIT0
// Support only. Whether a password is set, or the drive is locked or frozen, comes from word 128.
#define ATA_CMDSET82_SECURITY_SUPPORTED  BIT1
// Tells that a volatile write cache exists. Data held there is lost on power failure until a FLUSH
// CACHE command completes.
#define ATA_CMDSET82_WRITE_CACHE_SUPPORTED  BIT5

// Word 83 and 86.
#define ATA_CMDSET83_48BIT_ADDRESS       BIT10

// Word 106.
#define ATA_SECTOR_SIZE_VALID_MASK       (BIT15 | BIT14)
// Compare as (Word106 & ATA_SECTOR_SIZE_VALID_MASK) == ATA_SECTOR_SIZE_VALID. Testing bit 14 alone
// would accept 0xFFFF, whose bit 15 is set too; an all-zero word also fails the full comparison.
#define ATA_SECTOR_SIZE_VALID            BIT14
// Consider this bit only after the validity check. Word 0x5000 passes it (bit 14) and has bit 12
// set, so LogicalSectorSize applies; word 0x6003 passes too but has bit 12 clear, so logical
// sectors stay at 512 bytes.
#define ATA_LOGICAL_SECTOR_LONGER        BIT12

// Word 128: security status.
#define ATA_SECURITY_SUPPORTED               BIT0
// A user password is set. The drive comes up locked at the next power-on, so this bit can be set
// while ATA_SECURITY_LOCKED is clear: 0x0003 is an unlocked drive with a password, 0x0007 a locked
// one.
#define ATA_SECURITY_ENABLED                 BIT1
// Media access commands are aborted until SECURITY UNLOCK succeeds, while IDENTIFY DEVICE still
// works, which is how the state can be read.
#define ATA_SECURITY_LOCKED                  BIT2
// Password changes, unlock and erase are refused until the next power cycle, so check this bit
// before offering any of them.
#define ATA_SECURITY_FROZEN                  BIT3
// Too many wrong passwords were tried. Further unlock attempts are rejected, even with the right
// password, until the drive is power-cycled or hardware reset.
#define ATA_SECURITY_COUNT_EXPIRED           BIT4
#define ATA_SECURITY_ENHANCED_ERASE          BIT5
// Set for maximum capability, clear for high. At maximum the master password can erase the drive
// but cannot unlock it.
#define ATA_SECURITY_MASTER_CAPABILITY_MAX   BIT8

// Status register.
#define ATA_STSREG_ERR   BIT0
// Bits 1 and 2 are obsolete in current ATA, so do not base decisions on them.
#define ATA_STSREG_IDX   BIT1
#define ATA_STSREG_CORR  BIT2
// The drive is ready to move a block of data through the data register. Look at it only once BSY
// is clear.
#define ATA_STSREG_DRQ   BIT3
#define ATA_STSREG_DSC   BIT4
// Device fault: the command failed for a reason the error register need not describe, so
// completion checks should test this bit along with ATA_STSREG_ERR.
#define ATA_STSREG_DWF   BIT5
#define ATA_STSREG_DRDY  BIT6
// While this bit is set the other status bits are not meaningful, so poll it first.
#define ATA_STSREG_BSY   BIT7

// Error register.
#define ATA_ERRREG_AMNF  BIT0
#define ATA_ERRREG_TK0NF BIT1
// The usual answer to an unsupported command or one the current security state forbids. The error
// register is to be interpreted only when ATA_STSREG_ERR is set in the status.
#define ATA_ERRREG_ABRT  BIT2
#define ATA_ERRREG_MCR   BIT3
#define ATA_ERRREG_IDNF  BIT4
#define ATA_ERRREG_MC    BIT5
#define ATA_ERRREG_UNC   BIT6
#define ATA_ERRREG_BBK   BIT7

// Device register: LBA addressing, and the obsolete bits 7 and 5 set.
#define ATA_DEVICE_LBA         BIT6
// 0xE0 is bits 7, 6 and 5, so ATA_DEVICE_LBA is already included. With 28-bit commands the low
// four bits carry LBA bits 27:24.
#define ATA_DEVICE_HEAD_DEFAULT  0xE0

// Commands.
#define ATA_CMD_NOP                        0x00
#define ATA_CMD_DEVICE_RESET               0x08
#define ATA_CMD_READ_SECTORS               0x20
// The EXT forms take a 48-bit LBA and a 16-bit count and need the 48-bit address feature set. A
// count of 0 means 65536 sectors here, against 256 for the 28-bit forms.
#define ATA_CMD_READ_SECTORS_EXT           0x24
#define ATA_CMD_READ_DMA_EXT               0x25
#define ATA_CMD_READ_LOG_EXT               0x2F
#define ATA_CMD_WRITE_SECTORS              0x30
#define ATA_CMD_WRITE_SECTORS_EXT          0x34
#define ATA_CMD_WRITE_DMA_EXT              0x35
#define ATA_CMD_READ_VERIFY_SECTORS        0x40
#define ATA_CMD_READ_VERIFY_SECTORS_EXT    0x42
#define ATA_CMD_TRUSTED_RECEIVE            0x5C
#define ATA_CMD_TRUSTED_RECEIVE_DMA        0x5D
#define ATA_CMD_TRUSTED_SEND               0x5E
#define ATA_CMD_TRUSTED_SEND_DMA           0x5F
#define ATA_CMD_READ_FPDMA_QUEUED          0x60
#define ATA_CMD_WRITE_FPDMA_QUEUED         0x61
#define ATA_CMD_EXECUTE_DEVICE_DIAGNOSTIC  0x90
#define ATA_CMD_DOWNLOAD_MICROCODE         0x92
#define ATA_CMD_PACKET                     0xA0
// ATAPI devices abort IDENTIFY DEVICE and answer this command instead.
#define ATA_CMD_IDENTIFY_PACKET_DEVICE     0xA1
#define ATA_CMD_SMART                      0xB0
#define ATA_CMD_READ_MULTIPLE              0xC4
#define ATA_CMD_WRITE_MULTIPLE             0xC5
#define ATA_CMD_SET_MULTIPLE_MODE          0xC6
#define ATA_CMD_READ_DMA                   0xC8
#define ATA_CMD_WRITE_DMA                  0xCA
#define ATA_CMD_STANDBY_IMMEDIATE          0xE0
#define ATA_CMD_IDLE_IMMEDIATE             0xE1
#define ATA_CMD_STANDBY                    0xE2
#define ATA_CMD_IDLE                       0xE3
#define ATA_CMD_CHECK_POWER_MODE           0xE5
#define ATA_CMD_SLEEP                      0xE6
#define ATA_CMD_FLUSH_CACHE                0xE7
#define ATA_CMD_FLUSH_CACHE_EXT            0xEA
#define ATA_CMD_IDENTIFY_DEVICE            0xEC
#define ATA_CMD_SET_FEATURES               0xEF

// Security feature set. SET PASSWORD, UNLOCK, ERASE UNIT and DISABLE
// PASSWORD carry one 512-byte data block: word 0 bit 0 selects the master
// password (else the user password), for SET PASSWORD word 0 bit 8 selects
// maximum master password capability (else high); words 1-16 hold the
// 32-byte password; for SET PASSWORD of the master password word 17 holds
// the master password identifier.
#define ATA_CMD_SECURITY_SET_PASSWORD      0xF1
#define ATA_CMD_SECURITY_UNLOCK            0xF2
// Must come immediately before SECURITY ERASE UNIT; the drive aborts the erase if it was not
// prepared. It transfers no data.
#define ATA_CMD_SECURITY_ERASE_PREPARE     0xF3
#define ATA_CMD_SECURITY_ERASE_UNIT        0xF4
// Carries no data block. Once it succeeds the drive reports ATA_SECURITY_FROZEN, so send it after
// any password work of this boot is finished.
#define ATA_CMD_SECURITY_FREEZE_LOCK       0xF5
#define ATA_CMD_SECURITY_DISABLE_PASSWORD  0xF6

// Length in bytes, filling words 1-16 of the data block. The field is fixed-size, so a shorter
// password needs the same padding each time or it will not match.
#define ATA_SECURITY_PASSWORD_LENGTH       32

// Guards the total, while the offset checks below pin individual members. Two opposite mistakes
// could cancel out in the size, but would still move a checked member between them.
static_assert (sizeof (ATA_IDENTIFY_DATA) == 512, "IDENTIFY data is 256 words");
static_assert (OFFSET_OF (ATA_IDENTIFY_DATA, SerialNumber) == ATA_IDENTIFY_WORD_OFFSET (10), "IDENTIFY word 10");
static_assert (OFFSET_OF (ATA_IDENTIFY_DATA, FirmwareRevision) == ATA_IDENTIFY_WORD_OFFSET (23), "IDENTIFY word 23");
static_assert (OFFSET_OF (ATA_IDENTIFY_DATA, ModelNumber) == ATA_IDENTIFY_WORD_OFFSET (27), "IDENTIFY word 27");
static_assert (OFFSET_OF (ATA_IDENTIFY_DATA, Capabilities49) == ATA_IDENTIFY_WORD_OFFSET (49), "IDENTIFY word 49");
static_assert (OFFSET_OF (ATA_IDENTIFY_DATA, UserAddressableSectors) == ATA_IDENTIFY_WORD_OFFSET (60), "IDENTIFY word 60");
static_assert (OFFSET_OF (ATA_IDENTIFY_DATA, MultiwordDmaModes) == ATA_IDENTIFY_WORD_OFFSET (63), "IDENTIFY word 63");
static_assert (OFFSET_OF (ATA_IDENTIFY_DATA, QueueDepth) == ATA_IDENTIFY_WORD_OFFSET (75), "IDENTIFY word 75");
static_assert (OFFSET_OF (ATA_IDENTIFY_DATA, SataCapabilities) == ATA_IDENTIFY_WORD_OFFSET (76), "IDENTIFY word 76");
static_assert (OFFSET_OF (ATA_IDENTIFY_DATA, CommandSetSupported82) == ATA_IDENTIFY_WORD_OFFSET (82), "IDENTIFY word 82");
static_assert (OFFSET_OF (ATA_IDENTIFY_DATA, CommandSetEnabled86) == ATA_IDENTIFY_WORD_OFFSET (86), "IDENTIFY word 86");
static_assert (OFFSET_OF (ATA_IDENTIFY_DATA, UltraDmaModes) == ATA_IDENTIFY_WORD_OFFSET (88), "IDENTIFY word 88");
static_assert (OFFSET_OF (ATA_IDENTIFY_DATA, MasterPasswordIdentifier) == ATA_IDENTIFY_WORD_OFFSET (92), "IDENTIFY word 92");
static_assert (OFFSET_OF (ATA_IDENTIFY_DATA, UserAddressableSectors48) == ATA_IDENTIFY_WORD_OFFSET (100), "IDENTIFY word 100");
static_assert (OFFSET_OF (ATA_IDENTIFY_DATA, PhysicalLogicalSectorSize) == ATA_IDENTIFY_WORD_OFFSET (106), "IDENTIFY word 106");
static_assert (OFFSET_OF (ATA_IDENTIFY_DATA, LogicalSectorSize) == ATA_IDENTIFY_WORD_OFFSET (117), "IDENTIFY word 117");
static_assert (OFFSET_OF (ATA_IDENTIFY_DATA, SecurityStatus) == ATA_IDENTIFY_WORD_OFFSET (128), "IDENTIFY word 128");
static_assert (OFFSET_OF (ATA_IDENTIFY_DATA, NominalFormFactor) == ATA_IDENTIFY_WORD_OFFSET (168), "IDENTIFY word 168");
static_assert (OFFSET_OF (ATA_IDENTIFY_DATA, NominalMediaRotationRate) == ATA_IDENTIFY_WORD_OFFSET (217), "IDENTIFY word 217");
static_assert (OFFSET_OF (ATA_IDENTIFY_DATA, TransportMajorVersion) == ATA_IDENTIFY_WORD_OFFSET (222), "IDENTIFY word 222");
static_assert (OFFSET_OF (ATA_IDENTIFY_DATA, ExtendedUserAddressableSectors) == ATA_IDENTIFY_WORD_OFFSET (230), "IDENTIFY word 230");
static_assert (OFFSET_OF (ATA_IDENTIFY_DATA, IntegrityWord) == ATA_IDENTIFY_WORD_OFFSET (255), "IDENTIFY word 255");

#endif
