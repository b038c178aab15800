// KRLPTR, the kernel-mode driver of the adapter's parallel function (a USB-to-IEEE 1284 bridge):
// records, globals and routines shared by the driver's files, and by whoever loads the driver.
#pragma once

#include "platform/kernel/wdm.h"
#include "platform/usb/usb.h"

namespace krlptr {

inline constexpr ULONG TNQUSB_POOL_TAG = POOL_TAG("Wdm ");

// ---- the driver's own status codes ---------------------------------------------------------------
inline constexpr NTSTATUS TNQUSB_STATUS_BAD_BUFFER_LENGTH = static_cast<NTSTATUS>(0xF0000001);
inline constexpr NTSTATUS TNQUSB_STATUS_NO_INTERFACE = static_cast<NTSTATUS>(0xF0000002);
inline constexpr NTSTATUS TNQUSB_STATUS_NO_CONFIGURATION = static_cast<NTSTATUS>(0xF0000003);
inline constexpr NTSTATUS TNQUSB_STATUS_STATUS_REGISTER_READ_ONLY = static_cast<NTSTATUS>(0xF0000004);
inline constexpr NTSTATUS TNQUSB_STATUS_PIPE_IN_USE = static_cast<NTSTATUS>(0xF0000005);
inline constexpr NTSTATUS TNQUSB_STATUS_NO_READ_PIPE = static_cast<NTSTATUS>(0xF0000006);
inline constexpr NTSTATUS TNQUSB_STATUS_NO_WRITE_PIPE = static_cast<NTSTATUS>(0xF0000007);
inline constexpr NTSTATUS TNQUSB_STATUS_DEVICE_STOPPED = static_cast<NTSTATUS>(0xF000000A);
inline constexpr NTSTATUS TNQUSB_STATUS_DEVICE_REMOVED = static_cast<NTSTATUS>(0xF000000B);
inline constexpr NTSTATUS TNQUSB_STATUS_BAD_PIPE_INDEX = static_cast<NTSTATUS>(0xF000000C);
inline constexpr NTSTATUS TNQUSB_STATUS_ALREADY_OPEN = static_cast<NTSTATUS>(0xF000000E);
inline constexpr NTSTATUS TNQUSB_STATUS_MODE_NOT_SUPPORTED = static_cast<NTSTATUS>(0xF000000F);
inline constexpr NTSTATUS TNQUSB_STATUS_UNKNOWN_EVENT = static_cast<NTSTATUS>(0xC0040003);

// ---- device states -------------------------------------------------------------------------------
inline constexpr ULONG TNQUSB_WORKING = 0;
inline constexpr ULONG TNQUSB_STARTING = 1;
inline constexpr ULONG TNQUSB_STOPPED = 2;
inline constexpr ULONG TNQUSB_REMOVED = 3;
inline constexpr ULONG TNQUSB_CONTROL_DEVICE = 4;

// Pipe entries of the pipe list.
inline constexpr ULONG TNQUSB_WRITE_PIPE = 0;      // bulk OUT
inline constexpr ULONG TNQUSB_READ_PIPE = 1;       // bulk IN
inline constexpr ULONG TNQUSB_INTERRUPT_PIPE = 2;  // interrupt IN
inline constexpr ULONG TNQUSB_PIPE_COUNT = 3;
inline constexpr UCHAR TNQUSB_NO_PIPE = 0xFF;

inline constexpr UCHAR TNQUSB_DEFAULT_ALTERNATE_SETTING = 2;
inline constexpr ULONG TNQUSB_MAXIMUM_TRANSFER_SIZE = 65536;
inline constexpr ULONG TNQUSB_MAX_DEVICES = 127;
inline constexpr ULONG TNQUSB_NAME_LENGTH = 32;
inline constexpr ULONG TNQUSB_NODE_NAME_LENGTH = 36;

// ---- records -------------------------------------------------------------------------------------
struct TNQUSB_PIPE_ENTRY {
  UCHAR InUse;
  UCHAR PipeIndex;
  PUSBD_PIPE_INFORMATION PipeInfo;
};

// One transfer on its way through the bus driver.  The URB comes first, so the block is the URB
// the bus driver sees and the completion routine's context at once; the rest lets stop and
// removal find and cancel the transfer and the interrupt read find its device and held request.
struct TNQUSB_TRANSFER {
  _URB_BULK_OR_INTERRUPT_TRANSFER Urb;
  TNQUSB_TRANSFER* Next;
  PDEVICE_OBJECT DeviceObject;
  PIRP Irp;      // the request on the bus: the caller's read or write, or the internal interrupt request
  PIRP HeldIrp;  // the interrupt read's I/O-control request, held until the transfer ends
  ULONG PipeEntry;
};

// One synchronous USB request in flight; `Irp` is cleared when the bus driver completes it, so
// that stop and removal cancel only requests the stack still holds.
struct TNQUSB_USBD_CALL {
  TNQUSB_USBD_CALL* Next;
  PIRP Irp;
};

struct TNQUSB_DEVICE_EXTENSION {
  PDEVICE_OBJECT TopOfStackDeviceObject;
  PDEVICE_OBJECT PhysicalDeviceObject;
  ULONG CurrentDevicePowerState;
  PIRP PendingSystemPowerIrp;
  USBD_CONFIGURATION_HANDLE ConfigurationHandle;
  PUSB_DEVICE_DESCRIPTOR DeviceDescriptor;
  PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;
  PUSBD_INTERFACE_INFORMATION InterfaceInformation;
  WCHAR SymbolicLinkName[TNQUSB_NAME_LENGTH];
  CHAR DeviceName[TNQUSB_NAME_LENGTH];
  UCHAR SymbolicLinkLive;
  TNQUSB_PIPE_ENTRY PipeList[TNQUSB_PIPE_COUNT];
  UCHAR DefaultAlternateSetting;
  ULONG MaximumTransferSize;
  PUCHAR DeviceIdBuffer;
  ULONG DeviceIdLength;
  PIRP InterruptIrp;
  UCHAR InterruptPending;
  IO_STATUS_BLOCK InterruptIoStatus;
  PIRP ReadIrp;
  UCHAR ReadPending;
  PIRP WriteIrp;
  UCHAR WritePending;
  ULONG DeviceState;
  UCHAR DeviceOpen;
  UCHAR DeviceType;
  // The length of the configuration descriptor copy, kept apart from the copy's own wTotalLength.
  ULONG ConfigurationDescriptorLength;
  // Requests that use the device from other threads (handlers, transfers with the bus driver), so
  // that stop and removal can wait until none is left.
  LONG IoCount;
  KEVENT IoIdleEvent;  // signalled while IoCount is 0
  UCHAR Withdrawing;   // set by stop and removal: no new request may use the device
  UCHAR PnpActive;     // start or stop is sending its own USB requests
  TNQUSB_TRANSFER* Transfers;
  TNQUSB_USBD_CALL* UsbdCalls;
};
using PTNQUSB_DEVICE_EXTENSION = TNQUSB_DEVICE_EXTENSION*;

inline PTNQUSB_DEVICE_EXTENSION TNQUSB_Extension(PDEVICE_OBJECT DeviceObject) {
  return static_cast<PTNQUSB_DEVICE_EXTENSION>(DeviceObject->DeviceExtension);
}

struct TNQUSB_DEVICE_NODE {
  PDEVICE_OBJECT DeviceObject;
  CHAR Name[TNQUSB_NODE_NAME_LENGTH];
  TNQUSB_DEVICE_NODE* Next;
};

// ---- globals -------------------------------------------------------------------------------------
extern PDRIVER_OBJECT TNQUSB_DriverObject;
extern TNQUSB_DEVICE_NODE* TNQUSB_DeviceListHeader;
extern PDEVICE_OBJECT TNQUSB_ControlDeviceObject;
extern UCHAR ExtensByte;
extern UCHAR ECPAddrValue;

// Puts every global of the driver back to its load-time value, as loading the image afresh does.
void KRLPTR_ResetImage();

// ---- entry, device objects and the device list ---------------------------------------------------
NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
void TNQUSB_Unload(PDRIVER_OBJECT DriverObject);
NTSTATUS TNQUSB_AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject);
NTSTATUS TNQUSB_CreateDeviceObject(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT* DeviceObject, const char* Name);
BOOLEAN TNQUSB_MakeUniqueName(const char* Base, char* Buffer);
NTSTATUS TNQUSB_CreateSymbolicLink(PDEVICE_OBJECT DeviceObject);
void TNQUSB_DeleteDeviceObject(PDEVICE_OBJECT DeviceObject);
// The flags and extension fields every device object of the driver starts with.
void TNQUSB_InitDeviceObject(PDEVICE_OBJECT DeviceObject, ULONG DeviceState);

// ---- PnP, power, start and stop ------------------------------------------------------------------
NTSTATUS TNQUSB_Dispatch(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_ProcessPowerIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_StartDevice(PDEVICE_OBJECT DeviceObject);
NTSTATUS TNQUSB_ConfigureDevice(PDEVICE_OBJECT DeviceObject);
NTSTATUS TNQUSB_SelectInterface(PDEVICE_OBJECT DeviceObject, PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                UCHAR InterfaceNumber, UCHAR AlternateSetting);
void TNQUSB_BuildPipeList(PDEVICE_OBJECT DeviceObject);
NTSTATUS TNQUSB_StopDevice(PDEVICE_OBJECT DeviceObject);
void TNQUSB_Cleanup(PDEVICE_OBJECT DeviceObject);
void TNQUSB_RemoveDevice(PDEVICE_OBJECT DeviceObject);
void TNQUSB_FreeConfiguration(PTNQUSB_DEVICE_EXTENSION Extension);
NTSTATUS TNQUSB_DeferIrpCompletion(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);

// ---- requests that use the device from other threads ---------------------------------------------
// TNQUSB_IoEnter refuses (with the stopped or removed code) once stop or removal began.
NTSTATUS TNQUSB_IoEnter(PTNQUSB_DEVICE_EXTENSION Extension);
void TNQUSB_IoLeave(PTNQUSB_DEVICE_EXTENSION Extension);
// Refuses new requests, cancels those with the bus driver and waits until none uses the device.
void TNQUSB_WithdrawIo(PTNQUSB_DEVICE_EXTENSION Extension);
NTSTATUS TNQUSB_RefusalStatus(PTNQUSB_DEVICE_EXTENSION Extension);

// ---- synchronous USB requests --------------------------------------------------------------------
NTSTATUS TNQUSB_CallUSBD(PDEVICE_OBJECT DeviceObject, PURB Urb);
NTSTATUS TNQUSB_IoCallUSBD(PDEVICE_OBJECT DeviceObject, PIRP Irp, PURB Urb);
PURB TNQUSB_BuildGetDescriptorRequest(UCHAR DescriptorType, UCHAR Index, USHORT LanguageId, PVOID Buffer,
                                      ULONG Length);
PURB TNQUSB_BuildVendorOrClassRequest(USHORT Function, ULONG TransferFlags, ULONG Length, PVOID Buffer, PMDL Mdl,
                                      PURB Link, UCHAR RequestTypeBits, UCHAR Request, USHORT Value, USHORT Index);

// ---- open, close, reads, writes and the interrupt read -------------------------------------------
NTSTATUS TNQUSB_Create(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_Close(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_Read(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_Write(PDEVICE_OBJECT DeviceObject, PIRP Irp);
PURB TNQUSB_BuildAsyncRequest(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG PipeEntry, BOOLEAN IsRead);
PURB TNQUSB_BuildInterruptRequest(TNQUSB_PIPE_ENTRY* PipeEntry, PVOID Buffer, ULONG Length);
NTSTATUS TNQUSB_AsyncRead_Complete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
NTSTATUS TNQUSB_AsyncWrite_Complete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
NTSTATUS TNQUSB_SetAsyncInterrupt(PDEVICE_OBJECT DeviceObject, PURB Urb);
NTSTATUS TNQUSB_AsyncInterrupt_Complete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
// A zeroed transfer block with its URB filled for the pipe; null when memory is short.
TNQUSB_TRANSFER* TNQUSB_AllocateTransfer(USBD_PIPE_HANDLE PipeHandle, ULONG TransferFlags, ULONG Length,
                                         ULONG PipeEntry);
// The in-flight list of transfers with the bus driver.
void TNQUSB_LinkTransfer(PTNQUSB_DEVICE_EXTENSION Extension, TNQUSB_TRANSFER* Transfer);
void TNQUSB_UnlinkTransfer(PTNQUSB_DEVICE_EXTENSION Extension, TNQUSB_TRANSFER* Transfer);

// ---- device I/O control --------------------------------------------------------------------------
NTSTATUS TNQUSB_DeviceIoControl(PDEVICE_OBJECT DeviceObject, PIRP Irp);

// The request's buffers as the handlers see them.
inline PUCHAR TNQUSB_Buffer(PIRP Irp) { return static_cast<PUCHAR>(Irp->AssociatedIrp.SystemBuffer); }
inline ULONG TNQUSB_InputLength(PIRP Irp) {
  return IoGetCurrentIrpStackLocation(Irp)->Parameters.DeviceIoControl.InputBufferLength;
}
inline ULONG TNQUSB_OutputLength(PIRP Irp) {
  return IoGetCurrentIrpStackLocation(Irp)->Parameters.DeviceIoControl.OutputBufferLength;
}
// Sets the request's status and Information and returns the status, as every handler ends.
inline NTSTATUS TNQUSB_Finish(PIRP Irp, NTSTATUS Status, ULONG_PTR Information) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = Information;
  return Status;
}
// The AlternateSetting byte of the selected interface; false when no interface is selected.
BOOLEAN TNQUSB_CurrentAlternateSetting(PTNQUSB_DEVICE_EXTENSION Extension, UCHAR* Setting);

using TNQUSB_HANDLER = NTSTATUS (*)(PDEVICE_OBJECT DeviceObject, PIRP Irp);

// Device list and version.
NTSTATUS TNQUSB_GetDeviceInstances(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_GetAdvDeviceInstances(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_GetVersion(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// Descriptors, interfaces and pipes.
NTSTATUS TNQUSB_GetDeviceDescriptor(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_GetConfigurationDescriptor(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_GetStringDescriptor(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_GetInternalDeviceDescriptor(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_GetInternalConfigurationDescriptor(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_GetInterfaceInformation(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_SetCurrentInterface(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_GetCurrentInterface(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_GetDeviceType(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_ResetPipe(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_AbortPipe(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_CancelPipeRequest(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_ReadInterruptPipe(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// Printer-class requests.
NTSTATUS TNQUSB_GetDeviceID(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_GetInternalDeviceID(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_GetPortStatus(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_SoftReset(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// The bridge's registers, sequencer and EEPROM.
NTSTATUS TNQUSB_Get1284Register(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_Read1284Register(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_Write1284Register(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_Set1284Register(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_GetSeqStatus(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_SeqLoad(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_SeqAbort(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS TNQUSB_LoadEEPROM(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// One vendor or class request on the default pipe for a handler: built, sent and freed.
// `Received` (may be null) gets the bytes transferred.
NTSTATUS TNQUSB_SendControlRequest(PDEVICE_OBJECT DeviceObject, PIRP Irp, USHORT Function, ULONG TransferFlags,
                                   ULONG Length, PVOID Buffer, UCHAR RequestTypeBits, UCHAR Request, USHORT Value,
                                   USHORT Index, ULONG* Received);

// ---- the printer's device ID ---------------------------------------------------------------------
BOOLEAN GetDeviceID(ULONG KeyIndex, const char* Source, char* Destination, ULONG Capacity);
const char* FindString(const char* Text, const char* Key);
const char* FindChar(const char* Text, char C);
ULONG GetStringLength(const char* Text);

}  // namespace krlptr
