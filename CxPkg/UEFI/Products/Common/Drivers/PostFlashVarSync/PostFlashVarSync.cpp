/** @file
  Saved-settings merge after a firmware update.

  The tool that prepares an update saves a few setup bytes in the
  OEMBackupConfig variable. On the first boot of the new firmware this
  driver copies them back into OemConfig, deletes the backup and
  cold-resets so that every driver sees the restored settings. On every
  other boot there is no backup and the driver unloads.
**/
#include <Uefi.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <OemConfig.h>

/**
  Copies the saved bytes into the setup record. A backup shorter than the
  19 bytes it should carry restores the bytes it holds; the setup bytes of
  the missing ones stay as they are.
**/
STATIC
VOID
MergeBackupIntoOemConfig (
  IN     CONST OEM_BACKUP_CONFIG  *Backup,
  IN     UINTN                    BackupSize,
  IN OUT OEM_CONFIG               *Config
  )
{
  CONST UINT8  *Saved;
  UINTN        Run;
  UINTN        Index;
  UINTN        From;

  Saved = (CONST UINT8 *)Backup;
  for (Run = 0; Run < ARRAY_SIZE (gOemBackupRestoreRuns); Run++) {
    for (Index = 0; Index < gOemBackupRestoreRuns[Run].Count; Index++) {
      From = gOemBackupRestoreRuns[Run].BackupOffset + Index;
      if (From >= BackupSize) {
        continue;
      }

      Config->Bytes[gOemBackupRestoreRuns[Run].ConfigOffset + Index] = Saved[From];
    }
  }
}

EFI_STATUS
EFIAPI
PostFlashVarSyncEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS         Status;
  OEM_BACKUP_CONFIG  Backup;
  UINTN              BackupSize;
  OEM_CONFIG         Config;
  UINTN              ConfigSize;
  UINT32             Attributes;

  ZeroMem (&Backup, sizeof (Backup));
  BackupSize = sizeof (Backup);
  Status     = gRT->GetVariable (
                      (CHAR16 *)OEM_BACKUP_CONFIG_VARIABLE_NAME,
                      &gOemBackupConfigGuid,
                      NULL,
                      &BackupSize,
                      &Backup
                      );
  if (EFI_ERROR (Status)) {
    // The usual boot: nothing was saved.
    DEBUG ((DEBUG_INFO, "[%a]:[%dL] No OEMBackupConfig!\n", __func__, __LINE__));
    return Status;
  }

  ZeroMem (&Config, sizeof (Config));
  ConfigSize = sizeof (Config);
  Status     = gRT->GetVariable (
                      (CHAR16 *)OEM_CONFIG_VARIABLE_NAME,
                      &gOemConfigGuid,
                      &Attributes,
                      &ConfigSize,
                      &Config
                      );
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Get OemConfig variable Fail! Status = %r\n", __func__, __LINE__, Status));
    return Status;
  }

  //
  // The record keeps the size it had: bytes merged beyond it are not stored.
  //
  MergeBackupIntoOemConfig (&Backup, BackupSize, &Config);

  Status = gRT->SetVariable (
                  (CHAR16 *)OEM_CONFIG_VARIABLE_NAME,
                  &gOemConfigGuid,
                  OEM_CONFIG_VARIABLE_ATTRIBUTES,
                  ConfigSize,
                  &Config
                  );
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Sync backup Config variable Fail! Status = %r\n", __func__, __LINE__, Status));
    return Status;
  }

  Status = gRT->SetVariable (
                  (CHAR16 *)OEM_BACKUP_CONFIG_VARIABLE_NAME,
                  &gOemBackupConfigGuid,
                  0,
                  0,
                  NULL
                  );
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[%a]:[%dL] Delete backup variable Fail! Status = %r\n", __func__, __LINE__, Status));
    return Status;
  }

  gRT->ResetSystem (EfiResetCold, EFI_SUCCESS, 0, NULL);
  return EFI_SUCCESS;
}
