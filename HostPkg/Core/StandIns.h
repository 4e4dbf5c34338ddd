// Platform stand-ins: the services the platform provides around the
// firmware's own drivers, each installed through the boot services any
// driver uses, at the start of every boot.
#pragma once

namespace zv {

class Platform;

// The console stand-in (text console, input, graphics output). It lives in
// Core/Console/; without it a boot has no console.
void InstallConsoleStandIns(Platform &platform);

// The HII database and HII string stand-ins (Core/Hii/).
void InstallHiiStandIns(Platform &platform);

// The SPI flash (ZorvSpiFlashProtocol over the board's flash chip) and the
// firmware volume of the flash description (Core/Flash/).
void InstallFlashStandIns(Platform &platform);

// FAT volumes over host folders (Core/FileSystem/).
void InstallFileSystemStandIns(Platform &platform);

}  // namespace zv
