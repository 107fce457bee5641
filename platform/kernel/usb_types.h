// USB records shared by the kernel layer, the drivers and the simulated host controller:
// the standard descriptors, USB status codes and the isochronous URB.
#pragma once

#include <cstddef>
#include <cstdint>


using USBD_STATUS = std::int32_t;
using USBD_PIPE_HANDLE = void*;

#define USBD_SUCCESS(status) (static_cast<USBD_STATUS>(status) >= 0)
#define USBD_ERROR(status) (static_cast<USBD_STATUS>(status) < 0)

#define USBD_STATUS_SUCCESS static_cast<USBD_STATUS>(0x00000000)
#define USBD_STATUS_PENDING static_cast<USBD_STATUS>(0x40000000)
#define USBD_STATUS_STALL_PID static_cast<USBD_STATUS>(0xC0000004)
#define USBD_STATUS_DATA_OVERRUN static_cast<USBD_STATUS>(0xC0000008)
#define USBD_STATUS_XACT_ERROR static_cast<USBD_STATUS>(0xC0000011)
#define USBD_STATUS_BABBLE_DETECTED static_cast<USBD_STATUS>(0xC0000012)
#define USBD_STATUS_BAD_START_FRAME static_cast<USBD_STATUS>(0xC0000A00)
#define USBD_STATUS_ISOCH_REQUEST_FAILED static_cast<USBD_STATUS>(0xC0000B00)
#define USBD_STATUS_TIMEOUT static_cast<USBD_STATUS>(0xC0006000)
#define USBD_STATUS_DEVICE_GONE static_cast<USBD_STATUS>(0xC0007000)
#define USBD_STATUS_CANCELED static_cast<USBD_STATUS>(0xC0010000)
#define USBD_STATUS_ISO_NOT_ACCESSED_BY_HW static_cast<USBD_STATUS>(0xC0020000)
#define USBD_STATUS_INVALID_PARAMETER static_cast<USBD_STATUS>(0x80000300)
#define USBD_STATUS_INVALID_PIPE_HANDLE static_cast<USBD_STATUS>(0x80000600)

// How far ahead of the current frame an isochronous transfer may start.
#define USBD_ISO_START_FRAME_RANGE 1024

#define USB_DEVICE_DESCRIPTOR_TYPE 0x01
#define USB_CONFIGURATION_DESCRIPTOR_TYPE 0x02
#define USB_STRING_DESCRIPTOR_TYPE 0x03
#define USB_INTERFACE_DESCRIPTOR_TYPE 0x04
#define USB_ENDPOINT_DESCRIPTOR_TYPE 0x05

#define USB_ENDPOINT_TYPE_MASK 0x03
#define USB_ENDPOINT_TYPE_CONTROL 0x00
#define USB_ENDPOINT_TYPE_ISOCHRONOUS 0x01
#define USB_ENDPOINT_TYPE_BULK 0x02
#define USB_ENDPOINT_TYPE_INTERRUPT 0x03
#define USB_ENDPOINT_DIRECTION_MASK 0x80
#define USB_ENDPOINT_DIRECTION_IN(address) (((address) & USB_ENDPOINT_DIRECTION_MASK) != 0)

#pragma pack(push, 1)
struct USB_DEVICE_DESCRIPTOR {
    std::uint8_t bLength;
    std::uint8_t bDescriptorType;
    std::uint16_t bcdUSB;
    std::uint8_t bDeviceClass;
    std::uint8_t bDeviceSubClass;
    std::uint8_t bDeviceProtocol;
    std::uint8_t bMaxPacketSize0;
    std::uint16_t idVendor;
    std::uint16_t idProduct;
    std::uint16_t bcdDevice;
    std::uint8_t iManufacturer;
    std::uint8_t iProduct;
    std::uint8_t iSerialNumber;
    std::uint8_t bNumConfigurations;
};

struct USB_CONFIGURATION_DESCRIPTOR {
    std::uint8_t bLength;
    std::uint8_t bDescriptorType;
    std::uint16_t wTotalLength;
    std::uint8_t bNumInterfaces;
    std::uint8_t bConfigurationValue;
    std::uint8_t iConfiguration;
    std::uint8_t bmAttributes;
    std::uint8_t MaxPower;
};

struct USB_INTERFACE_DESCRIPTOR {
    std::uint8_t bLength;
    std::uint8_t bDescriptorType;
    std::uint8_t bInterfaceNumber;
    std::uint8_t bAlternateSetting;
    std::uint8_t bNumEndpoints;
    std::uint8_t bInterfaceClass;
    std::uint8_t bInterfaceSubClass;
    std::uint8_t bInterfaceProtocol;
    std::uint8_t iInterface;
};

struct USB_ENDPOINT_DESCRIPTOR {
    std::uint8_t bLength;
    std::uint8_t bDescriptorType;
    std::uint8_t bEndpointAddress;
    std::uint8_t bmAttributes;
    std::uint16_t wMaxPacketSize;
    std::uint8_t bInterval;
};
#pragma pack(pop)

static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9);
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);

// URBs. Only the isochronous transfer is built by drivers themselves; the other transfers go
// through the framework's pipe objects.
#define URB_FUNCTION_ISOCH_TRANSFER 0x000A
#define USBD_TRANSFER_DIRECTION_OUT 0x00000000u
#define USBD_TRANSFER_DIRECTION_IN 0x00000001u
#define USBD_SHORT_TRANSFER_OK 0x00000002u
#define USBD_START_ISO_TRANSFER_ASAP 0x00000004u

struct URB_HEADER {
    std::uint16_t Length;
    std::uint16_t Function;
    USBD_STATUS Status;
    void* UsbdDeviceHandle;
    std::uint32_t UsbdFlags;
};

struct USBD_ISO_PACKET_DESCRIPTOR {
    std::uint32_t Offset;  // set by the caller
    std::uint32_t Length;  // OUT: set by the caller; IN: bytes received, set by the stack
    USBD_STATUS Status;    // set by the stack
};

struct URB_HCD_AREA {
    void* Reserved8[8];
};

// An isochronous transfer: the header (with room for one packet) is 152 bytes; a URB for P
// packets takes GetIsoUrbSize(P) bytes, the packets following each other in memory.
struct URB_ISOCH_TRANSFER {
    URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    std::uint32_t TransferFlags;
    std::uint32_t TransferBufferLength;
    void* TransferBuffer;
    void* TransferBufferMDL;
    void* UrbLink;
    URB_HCD_AREA hca;
    std::uint32_t StartFrame;
    std::uint32_t NumberOfPackets;  // up to 1024 in all; this system uses 400 at most
    std::uint32_t ErrorCount;
    USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];
};
using _URB_ISOCH_TRANSFER = URB_ISOCH_TRANSFER;

static_assert(sizeof(URB_HEADER) == 24);
static_assert(offsetof(URB_ISOCH_TRANSFER, StartFrame) == 128);
static_assert(offsetof(URB_ISOCH_TRANSFER, IsoPacket) == 140);
static_assert(sizeof(URB_ISOCH_TRANSFER) == 152);

constexpr std::size_t GetIsoUrbSize(std::size_t packets) {
    return sizeof(URB_ISOCH_TRANSFER) + sizeof(USBD_ISO_PACKET_DESCRIPTOR) * packets;
}

// Packet k of an isochronous URB (the packets run past the declared one-element array).
inline USBD_ISO_PACKET_DESCRIPTOR* IsoPacketAt(URB_ISOCH_TRANSFER* urb, std::size_t k) {
    auto* base = reinterpret_cast<unsigned char*>(urb) + offsetof(URB_ISOCH_TRANSFER, IsoPacket);
    return reinterpret_cast<USBD_ISO_PACKET_DESCRIPTOR*>(base) + k;
}

