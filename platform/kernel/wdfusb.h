// The framework's USB target objects: the USB device, its interfaces and settings, the
// configured pipes, the continuous reader, synchronous pipe writes and URB requests.
#pragma once

#include "platform/kernel/usb_types.h"
#include "platform/kernel/wdf.h"

// Declares the C interface through which a driver drives a USB device, together with the parameter
// blocks the calls take. A driver creates the device object, reads its descriptors, selects a
// configuration, then fetches the configured pipes from an interface and attaches a reader to a
// pipe, writes to it or formats requests for it. Pipes exist only as the result of selecting a
// configuration or setting, so that step must succeed first. The inline initializers reset a block
// and stamp its Size, so they must run before the caller fills in other fields.
#define WDF_USB_DEVICE_TRAIT_SELF_POWERED 0x00000001u
#define WDF_USB_DEVICE_TRAIT_REMOTE_WAKE_ENABLED 0x00000002u
#define WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED 0x00000004u

struct USBD_VERSION_INFORMATION {
    ULONG USBDI_Version;
    ULONG Supported_USB_Version;
};

struct WDF_USB_DEVICE_INFORMATION {
    ULONG Size;
    USBD_VERSION_INFORMATION UsbdVersionInformation;
    ULONG HcdPortCapabilities;
    ULONG Traits;
};
using PWDF_USB_DEVICE_INFORMATION = WDF_USB_DEVICE_INFORMATION*;

// Run this before WdfUsbTargetDeviceRetrieveInformation, which takes the structure with Size set
// and fills in the rest.
inline void WDF_USB_DEVICE_INFORMATION_INIT(PWDF_USB_DEVICE_INFORMATION info) {
    *info = WDF_USB_DEVICE_INFORMATION{};
    info->Size = sizeof(WDF_USB_DEVICE_INFORMATION);
}

enum WdfUsbTargetDeviceSelectConfigType {
    WdfUsbTargetDeviceSelectConfigTypeInvalid = 0,
    WdfUsbTargetDeviceSelectConfigTypeDeconfig = 1,
    WdfUsbTargetDeviceSelectConfigTypeSingleInterface = 2,
    WdfUsbTargetDeviceSelectConfigTypeMultiInterface = 3,
    WdfUsbTargetDeviceSelectConfigTypeInterfacesPairsDescriptor = 4,
    WdfUsbTargetDeviceSelectConfigTypeInterfacesDescriptor = 5,
    WdfUsbTargetDeviceSelectConfigTypeUrb = 6,
};

// One array element per interface: the interface handle and the alternate setting to select on it.
struct WDF_USB_INTERFACE_SETTING_PAIR {
    WDFUSBINTERFACE UsbInterface;
    UCHAR SettingIndex;
};
using PWDF_USB_INTERFACE_SETTING_PAIR = WDF_USB_INTERFACE_SETTING_PAIR*;

// Type tells which part of the union applies. The block carries data both ways: NumberInterfaces
// and Pairs are inputs, while the configured interface, its pipe count and
// NumberOfConfiguredInterfaces are results to read after a successful selection.
struct WDF_USB_DEVICE_SELECT_CONFIG_PARAMS {
    ULONG Size;
    WdfUsbTargetDeviceSelectConfigType Type;
    union {
        struct {
            UCHAR NumberConfiguredPipes;
            WDFUSBINTERFACE ConfiguredUsbInterface;
        } SingleInterface;
        struct {
            UCHAR NumberInterfaces;
            PWDF_USB_INTERFACE_SETTING_PAIR Pairs;
            UCHAR NumberOfConfiguredInterfaces;
        } MultiInterface;
    } Types;
};
using PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS = WDF_USB_DEVICE_SELECT_CONFIG_PARAMS*;

// Takes no interface argument because the interface handle comes back in Types.SingleInterface
// once the configuration is selected.
inline void WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_SINGLE_INTERFACE(
    PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS params) {
    *params = WDF_USB_DEVICE_SELECT_CONFIG_PARAMS{};
    params->Size = sizeof(WDF_USB_DEVICE_SELECT_CONFIG_PARAMS);
    params->Type = WdfUsbTargetDeviceSelectConfigTypeSingleInterface;
}

// The pairs pointer decides the selection type. With numberInterfaces 2 and an array of two pairs,
// Type becomes 4 and both values are stored; with a null array, Type becomes 3 and
// numberInterfaces is ignored. The array is stored by pointer, not copied, so it must stay valid
// until the select call has returned.
inline void WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(
    PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS params, UCHAR numberInterfaces,
    PWDF_USB_INTERFACE_SETTING_PAIR settingPairs) {
    *params = WDF_USB_DEVICE_SELECT_CONFIG_PARAMS{};
    params->Size = sizeof(WDF_USB_DEVICE_SELECT_CONFIG_PARAMS);
    if (settingPairs) {
        params->Type = WdfUsbTargetDeviceSelectConfigTypeInterfacesPairsDescriptor;
        params->Types.MultiInterface.NumberInterfaces = numberInterfaces;
        params->Types.MultiInterface.Pairs = settingPairs;
    } else {
        params->Type = WdfUsbTargetDeviceSelectConfigTypeMultiInterface;
    }
}

inline void WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_DECONFIG(
    PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS params) {
    *params = WDF_USB_DEVICE_SELECT_CONFIG_PARAMS{};
    params->Size = sizeof(WDF_USB_DEVICE_SELECT_CONFIG_PARAMS);
    params->Type = WdfUsbTargetDeviceSelectConfigTypeDeconfig;
}

// Values start at 0x10, apart from the configuration types 0 to 6. None is zero, so a block that
// was only cleared names no valid selection.
enum WdfUsbTargetDeviceSelectSettingType {
    WdfUsbInterfaceSelectSettingTypeDescriptor = 0x10,
    WdfUsbInterfaceSelectSettingTypeSetting = 0x11,
    WdfUsbInterfaceSelectSettingTypeUrb = 0x12,
};

struct WDF_USB_INTERFACE_SELECT_SETTING_PARAMS {
    ULONG Size;
    WdfUsbTargetDeviceSelectSettingType Type;
    union {
        struct {
            UCHAR SettingIndex;
        } Interface;
    } Types;
};
using PWDF_USB_INTERFACE_SELECT_SETTING_PARAMS = WDF_USB_INTERFACE_SELECT_SETTING_PARAMS*;

// Takes the alternate setting's index within the interface, not the number of the interface
// itself.
inline void WDF_USB_INTERFACE_SELECT_SETTING_PARAMS_INIT_SETTING(
    PWDF_USB_INTERFACE_SELECT_SETTING_PARAMS params, UCHAR settingIndex) {
    *params = WDF_USB_INTERFACE_SELECT_SETTING_PARAMS{};
    params->Size = sizeof(WDF_USB_INTERFACE_SELECT_SETTING_PARAMS);
    params->Type = WdfUsbInterfaceSelectSettingTypeSetting;
    params->Types.Interface.SettingIndex = settingIndex;
}

// These values are one higher than the transfer type bits of a USB endpoint descriptor: bulk is 3
// here but 2 there. Translate between them rather than comparing directly.
enum WDF_USB_PIPE_TYPE {
    WdfUsbPipeTypeInvalid = 0,
    WdfUsbPipeTypeControl,
    WdfUsbPipeTypeIsochronous,
    WdfUsbPipeTypeBulk,
    WdfUsbPipeTypeInterrupt,
};

struct WDF_USB_PIPE_INFORMATION {
    ULONG Size;
    ULONG MaximumPacketSize;
    // Bit 7 gives the direction: 0x81 is IN endpoint 1, 0x01 is OUT endpoint 1.
    UCHAR EndpointAddress;
    UCHAR Interval;
    UCHAR SettingIndex;
    WDF_USB_PIPE_TYPE PipeType;
    ULONG MaximumTransferSize;
};
using PWDF_USB_PIPE_INFORMATION = WDF_USB_PIPE_INFORMATION*;

inline void WDF_USB_PIPE_INFORMATION_INIT(PWDF_USB_PIPE_INFORMATION info) {
    *info = WDF_USB_PIPE_INFORMATION{};
    info->Size = sizeof(WDF_USB_PIPE_INFORMATION);
}

// Runs for each completed read. Buffer belongs to the framework, so a driver that needs it after
// returning must take its own reference. Received data starts after the configured header: with
// HeaderLength 8, at offset 8.
typedef void EVT_WDF_USB_READER_COMPLETION_ROUTINE(WDFUSBPIPE Pipe, WDFMEMORY Buffer,
                                                   size_t NumBytesTransferred, WDFCONTEXT Context);
typedef EVT_WDF_USB_READER_COMPLETION_ROUTINE* PFN_WDF_USB_READER_COMPLETION_ROUTINE;
// Called when a read fails. Returning TRUE lets the framework reset the pipe and restart the
// reads; FALSE leaves the reader stopped.
typedef BOOLEAN EVT_WDF_USB_READERS_FAILED(WDFUSBPIPE Pipe, NTSTATUS Status,
                                           USBD_STATUS UsbdStatus);
typedef EVT_WDF_USB_READERS_FAILED* PFN_WDF_USB_READERS_FAILED;

struct WDF_USB_CONTINUOUS_READER_CONFIG {
    ULONG Size;
    // Data bytes per read, excluding header and trailer. A transfer of 512 with a header of 8 and
    // a trailer of 4 gives a buffer of 524 bytes.
    size_t TransferLength;
    size_t HeaderLength;
    size_t TrailerLength;
    // Zero leaves the number of outstanding reads to the framework.
    UCHAR NumPendingReads;
    PWDF_OBJECT_ATTRIBUTES BufferAttributes;
    PFN_WDF_USB_READER_COMPLETION_ROUTINE EvtUsbTargetPipeReadComplete;
    WDFCONTEXT EvtUsbTargetPipeReadCompleteContext;
    PFN_WDF_USB_READERS_FAILED EvtUsbTargetPipeReadersFailed;
};
using PWDF_USB_CONTINUOUS_READER_CONFIG = WDF_USB_CONTINUOUS_READER_CONFIG*;

// Header, trailer, pending reads, buffer attributes and the failure callback are left at zero or
// null. Set them after this call, since it clears the whole block.
inline void WDF_USB_CONTINUOUS_READER_CONFIG_INIT(PWDF_USB_CONTINUOUS_READER_CONFIG config,
                                                  PFN_WDF_USB_READER_COMPLETION_ROUTINE routine,
                                                  WDFCONTEXT context, size_t transferLength) {
    *config = WDF_USB_CONTINUOUS_READER_CONFIG{};
    config->Size = sizeof(WDF_USB_CONTINUOUS_READER_CONFIG);
    config->EvtUsbTargetPipeReadComplete = routine;
    config->EvtUsbTargetPipeReadCompleteContext = context;
    config->TransferLength = transferLength;
}

enum WDF_USB_REQUEST_TYPE {
    WdfUsbRequestTypeInvalid = 0,
    WdfUsbRequestTypeNoFormat,
    WdfUsbRequestTypeDeviceString,
    WdfUsbRequestTypeDeviceControlTransfer,
    WdfUsbRequestTypeDeviceUrb,
    WdfUsbRequestTypePipeWrite,
    WdfUsbRequestTypePipeRead,
    WdfUsbRequestTypePipeAbort,
    WdfUsbRequestTypePipeReset,
    WdfUsbRequestTypePipeUrb,
};

struct WDF_USB_REQUEST_COMPLETION_PARAMS {
    USBD_STATUS UsbdStatus;
    WDF_USB_REQUEST_TYPE Type;
};
using PWDF_USB_REQUEST_COMPLETION_PARAMS = WDF_USB_REQUEST_COMPLETION_PARAMS*;

extern "C" {

NTSTATUS WdfUsbTargetDeviceCreate(WDFDEVICE Device, PWDF_OBJECT_ATTRIBUTES Attributes,
                                  WDFUSBDEVICE* UsbDevice);
void WdfUsbTargetDeviceGetDeviceDescriptor(WDFUSBDEVICE UsbDevice,
                                           USB_DEVICE_DESCRIPTOR* UsbDeviceDescriptor);
// ConfigDescriptor null: STATUS_BUFFER_TOO_SMALL with the size in *ConfigDescriptorLength.
NTSTATUS WdfUsbTargetDeviceRetrieveConfigDescriptor(WDFUSBDEVICE UsbDevice, PVOID ConfigDescriptor,
                                                    USHORT* ConfigDescriptorLength);
NTSTATUS WdfUsbTargetDeviceRetrieveInformation(WDFUSBDEVICE UsbDevice,
                                               PWDF_USB_DEVICE_INFORMATION Information);
UCHAR WdfUsbTargetDeviceGetNumInterfaces(WDFUSBDEVICE UsbDevice);
WDFUSBINTERFACE WdfUsbTargetDeviceGetInterface(WDFUSBDEVICE UsbDevice, UCHAR InterfaceIndex);
// Creates the pipe objects for the chosen settings, with PipeAttributes applied to them.
NTSTATUS WdfUsbTargetDeviceSelectConfig(WDFUSBDEVICE UsbDevice,
                                        PWDF_OBJECT_ATTRIBUTES PipeAttributes,
                                        PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS Params);
NTSTATUS WdfUsbTargetDeviceRetrieveCurrentFrameNumber(WDFUSBDEVICE UsbDevice, PULONG CurrentFrameNumber);
// Makes the device appear unplugged and plugged in again, so the driver should expect its device
// stack to be torn down and rebuilt.
NTSTATUS WdfUsbTargetDeviceCyclePortSynchronously(WDFUSBDEVICE UsbDevice);
WDFIOTARGET WdfUsbTargetDeviceGetIoTarget(WDFUSBDEVICE UsbDevice);

UCHAR WdfUsbInterfaceGetInterfaceNumber(WDFUSBINTERFACE UsbInterface);
UCHAR WdfUsbInterfaceGetNumSettings(WDFUSBINTERFACE UsbInterface);
void WdfUsbInterfaceGetDescriptor(WDFUSBINTERFACE UsbInterface, UCHAR SettingIndex,
                                  USB_INTERFACE_DESCRIPTOR* InterfaceDescriptor);
UCHAR WdfUsbInterfaceGetConfiguredSettingIndex(WDFUSBINTERFACE Interface);
// Replaces the interface's pipe objects. Pipe handles fetched earlier become stale and must be
// fetched again.
NTSTATUS WdfUsbInterfaceSelectSetting(WDFUSBINTERFACE UsbInterface,
                                      PWDF_OBJECT_ATTRIBUTES PipesAttributes,
                                      PWDF_USB_INTERFACE_SELECT_SETTING_PARAMS Params);
UCHAR WdfUsbInterfaceGetNumConfiguredPipes(WDFUSBINTERFACE UsbInterface);
// Pipes are indexed from 0; an index past the last one returns null. PipeInfo may be null,
// otherwise its Size must be set first.
WDFUSBPIPE WdfUsbInterfaceGetConfiguredPipe(WDFUSBINTERFACE UsbInterface, UCHAR PipeIndex,
                                            PWDF_USB_PIPE_INFORMATION PipeInfo);

void WdfUsbTargetPipeGetInformation(WDFUSBPIPE Pipe, PWDF_USB_PIPE_INFORMATION PipeInformation);
WDFIOTARGET WdfUsbTargetPipeGetIoTarget(WDFUSBPIPE Pipe);
USBD_PIPE_HANDLE WdfUsbTargetPipeWdmGetPipeHandle(WDFUSBPIPE UsbPipe);
// Only configures the reader. Reads begin when the pipe's I/O target, from
// WdfUsbTargetPipeGetIoTarget, is started.
NTSTATUS WdfUsbTargetPipeConfigContinuousReader(WDFUSBPIPE Pipe,
                                                PWDF_USB_CONTINUOUS_READER_CONFIG Config);
NTSTATUS WdfUsbTargetPipeResetSynchronously(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                            PWDF_REQUEST_SEND_OPTIONS RequestOptions);
// Blocks until the write ends, so it must be called at PASSIVE_LEVEL. Request and RequestOptions
// may be null; without a timeout in the options the wait can be unbounded.
NTSTATUS WdfUsbTargetPipeWriteSynchronously(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                            PWDF_REQUEST_SEND_OPTIONS RequestOptions,
                                            PWDF_MEMORY_DESCRIPTOR MemoryDescriptor,
                                            PULONG BytesWritten);
// Only prepares the request; the caller still has to send it to the pipe's I/O target.
NTSTATUS WdfUsbTargetPipeFormatRequestForUrb(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                             WDFMEMORY UrbMemory, PWDFMEMORY_OFFSET UrbMemoryOffset);

}  // extern "C"
