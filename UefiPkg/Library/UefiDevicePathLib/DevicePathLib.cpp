/** @file
  Device path nodes: traversal, size, duplication, appending and the file
  path of a file on a device.
**/
#include <Uefi.h>
#include <Library/DevicePathLib.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// A device path is handled as packed nodes, each led by a type, a subtype and a 16-bit length, up
// to an end node. Walks advance by that length; GetDevicePathSize validates the path before
// measuring it, and duplication and appending build on the two. Paths and nodes that are
// duplicated, appended or created come from pool and are the caller's to free, whereas
// DevicePathFromHandle returns the path installed on the handle itself, not a copy. The constant
// end node serves as the empty path.
STATIC CONST EFI_DEVICE_PATH_PROTOCOL  mUefiDevicePathLibEndDevicePath = {
  END_DEVICE_PATH_TYPE,
  END_ENTIRE_DEVICE_PATH_SUBTYPE,
  { END_DEVICE_PATH_LENGTH, 0 }
};

UINT8 EFIAPI DevicePathType (CONST VOID *Node)
{
  return ((CONST EFI_DEVICE_PATH_PROTOCOL *)Node)->Type;
}

UINT8 EFIAPI DevicePathSubType (CONST VOID *Node)
{
  return ((CONST EFI_DEVICE_PATH_PROTOCOL *)Node)->SubType;
}

// The length counts the 4-byte header too. It is stored as two bytes, low byte first, and nodes
// may start at any address, hence the unaligned read.
UINTN EFIAPI DevicePathNodeLength (CONST VOID *Node)
{
  return ReadUnaligned16 ((CONST UINT16 *)&((CONST EFI_DEVICE_PATH_PROTOCOL *)Node)->Length[0]);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI NextDevicePathNode (CONST VOID *Node)
{
  return (EFI_DEVICE_PATH_PROTOCOL *)((CONST UINT8 *)Node + DevicePathNodeLength (Node));
}

BOOLEAN EFIAPI IsDevicePathEndType (CONST VOID *Node)
{
  return (BOOLEAN)(DevicePathType (Node) == END_DEVICE_PATH_TYPE);
}

// An end node of another subtype only separates instances, so walks that test with this function
// run on through all instances of a path.
BOOLEAN EFIAPI IsDevicePathEnd (CONST VOID *Node)
{
  return (BOOLEAN)(IsDevicePathEndType (Node) && (DevicePathSubType (Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE));
}

BOOLEAN
EFIAPI
IsDevicePathValid (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  IN       UINTN                     MaxSize
  )
{
  UINTN  Size;
  UINTN  NodeLength;

  if ((DevicePath == NULL) || ((MaxSize > 0) && (MaxSize < END_DEVICE_PATH_LENGTH))) {
    return FALSE;
  }

  // Zero means no limit: the walk then depends on an end node being present and can reject only
  // bad lengths.
  if (MaxSize == 0) {
    MaxSize = MAX_UINTN;
  }

  for (Size = 0; !IsDevicePathEnd (DevicePath); DevicePath = NextDevicePathNode (DevicePath)) {
    NodeLength = DevicePathNodeLength (DevicePath);
    // A length below the header size would stall the walk, if zero, or land it inside the same
    // node.
    if (NodeLength < sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
      return FALSE;
    }

    if (NodeLength > MAX_UINTN - Size) {
      return FALSE;
    }

    Size += NodeLength;
    // Keeps room for an end node, so the next header read stays within MaxSize. With MaxSize 20, a
    // 16-byte node passes (16 is not above 16) and a 17-byte node fails. MaxSize is at least 4
    // here, so the subtraction cannot wrap.
    if (Size > MaxSize - END_DEVICE_PATH_LENGTH) {
      return FALSE;
    }
  }

  return (BOOLEAN)(DevicePathNodeLength (DevicePath) == END_DEVICE_PATH_LENGTH);
}

UINT16 EFIAPI SetDevicePathNodeLength (VOID *Node, UINTN Length)
{
  return WriteUnaligned16 ((UINT16 *)&((EFI_DEVICE_PATH_PROTOCOL *)Node)->Length[0], (UINT16)Length);
}

VOID EFIAPI SetDevicePathEndNode (VOID *Node)
{
  CopyMem (Node, &mUefiDevicePathLibEndDevicePath, sizeof (mUefiDevicePathLibEndDevicePath));
}

UINTN
EFIAPI
GetDevicePathSize (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Start;

  if (DevicePath == NULL) {
    return 0;
  }

  if (!IsDevicePathValid (DevicePath, 0)) {
    return 0;
  }

  Start = DevicePath;
  while (!IsDevicePathEnd (DevicePath)) {
    DevicePath = NextDevicePathNode (DevicePath);
  }

  // The end node is counted: a 12-byte node and its end node give 16.
  return ((UINTN)DevicePath - (UINTN)Start) + DevicePathNodeLength (DevicePath);
}

EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
DuplicateDevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  )
{
  UINTN  Size = GetDevicePathSize (DevicePath);

  // Zero stands for a NULL path as well as a malformed one.
  if (Size == 0) {
    return NULL;
  }

  return (EFI_DEVICE_PATH_PROTOCOL *)AllocateCopyPool (Size, DevicePath);
}

EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
AppendDevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *FirstDevicePath   OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *SecondDevicePath  OPTIONAL
  )
{
  UINTN                     Size1;
  UINTN                     Size2;
  EFI_DEVICE_PATH_PROTOCOL  *NewDevicePath;

  // A missing path counts as empty, so two NULL arguments give a copy of the lone end node.
  if (FirstDevicePath == NULL) {
    return DuplicateDevicePath ((SecondDevicePath != NULL) ? SecondDevicePath : &mUefiDevicePathLibEndDevicePath);
  }

  if (SecondDevicePath == NULL) {
    return DuplicateDevicePath (FirstDevicePath);
  }

  // Needed before the sizes are taken: GetDevicePathSize returns 0 for a malformed path, and
  // subtracting the end node from that would wrap.
  if (!IsDevicePathValid (FirstDevicePath, 0) || !IsDevicePathValid (SecondDevicePath, 0)) {
    return NULL;
  }

  //
  // The first path's end node is dropped; the second path brings its own.
  //
  Size1         = GetDevicePathSize (FirstDevicePath) - END_DEVICE_PATH_LENGTH;
  Size2         = GetDevicePathSize (SecondDevicePath);
  // Paths of 16 and 24 bytes, for example, take 12 + 24 = 36.
  NewDevicePath = (EFI_DEVICE_PATH_PROTOCOL *)AllocatePool (Size1 + Size2);
  if (NewDevicePath != NULL) {
    CopyMem (NewDevicePath, FirstDevicePath, Size1);
    CopyMem ((UINT8 *)NewDevicePath + Size1, SecondDevicePath, Size2);
  }

  return NewDevicePath;
}

EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
AppendDevicePathNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath      OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePathNode  OPTIONAL
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *TempDevicePath;
  EFI_DEVICE_PATH_PROTOCOL  *NewDevicePath;
  UINTN                     NodeLength;

  if (DevicePathNode == NULL) {
    return DuplicateDevicePath ((DevicePath != NULL) ? DevicePath : &mUefiDevicePathLibEndDevicePath);
  }

  NodeLength     = DevicePathNodeLength (DevicePathNode);
  // AppendDevicePath accepts only complete paths, so the node is first copied into a temporary
  // path with an end node of its own.
  TempDevicePath = (EFI_DEVICE_PATH_PROTOCOL *)AllocatePool (NodeLength + END_DEVICE_PATH_LENGTH);
  if (TempDevicePath == NULL) {
    return NULL;
  }

  CopyMem (TempDevicePath, DevicePathNode, NodeLength);
  SetDevicePathEndNode (NextDevicePathNode (TempDevicePath));
  NewDevicePath = AppendDevicePath (DevicePath, TempDevicePath);
  FreePool (TempDevicePath);
  return NewDevicePath;
}

EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
CreateDeviceNode (
  IN UINT8   NodeType,
  IN UINT8   NodeSubType,
  IN UINT16  NodeLength
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath;

  // NodeLength includes the header, which is written below; anything after it is left zeroed for
  // the caller to fill in.
  if (NodeLength < sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
    return NULL;
  }

  DevicePath = (EFI_DEVICE_PATH_PROTOCOL *)AllocateZeroPool (NodeLength);
  if (DevicePath != NULL) {
    DevicePath->Type    = NodeType;
    DevicePath->SubType = NodeSubType;
    SetDevicePathNodeLength (DevicePath, NodeLength);
  }

  return DevicePath;
}

EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
DevicePathFromHandle (
  IN EFI_HANDLE  Handle
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath;

  if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiDevicePathProtocolGuid, (VOID **)&DevicePath))) {
    return NULL;
  }

  return DevicePath;
}

// Without a Device, or when it has no device path, the result is just the file node and an end
// node. NULL means an allocation failed or the device's path is malformed.
EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
FileDevicePath (
  IN EFI_HANDLE    Device      OPTIONAL,
  IN CONST CHAR16  *FileName
  )
{
  UINTN                     Size;
  FILEPATH_DEVICE_PATH      *FilePath;
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath;
  EFI_DEVICE_PATH_PROTOCOL  *FileDevicePathNode;

  DevicePath = NULL;
  // Size is in bytes and includes the terminator: "a.efi" takes 12, which makes a 16-byte node
  // and, with the end node, a 20-byte allocation.
  Size       = StrSize (FileName);
  FileDevicePathNode = (EFI_DEVICE_PATH_PROTOCOL *)AllocateZeroPool (Size + SIZE_OF_FILEPATH_DEVICE_PATH + END_DEVICE_PATH_LENGTH);
  if (FileDevicePathNode != NULL) {
    FilePath          = (FILEPATH_DEVICE_PATH *)FileDevicePathNode;
    FilePath->Header.Type    = MEDIA_DEVICE_PATH;
    FilePath->Header.SubType = MEDIA_FILEPATH_DP;
    CopyMem (&FilePath->PathName, FileName, Size);
    SetDevicePathNodeLength (&FilePath->Header, Size + SIZE_OF_FILEPATH_DEVICE_PATH);
    // The node length has to be set by now, since NextDevicePathNode uses it to find the place for
    // the end node.
    SetDevicePathEndNode (NextDevicePathNode (&FilePath->Header));

    if (Device != NULL) {
      DevicePath = DevicePathFromHandle (Device);
    }

    DevicePath = AppendDevicePath (DevicePath, FileDevicePathNode);
    FreePool (FileDevicePathNode);
  }

  return DevicePath;
}
