// Device messages: the driver's own answers and the HIDI exchanges with the mixer that
// kIoCtlSendDeviceMessage carries.
#include <cstring>

#include "driver/isopump/isopump.h"

namespace isopump {
namespace {

// Copies the four bytes in the machine's own order, so the reply buffer needs no alignment; bytes
// after the first four stay as they were.
void PutU32(UCHAR* reply, std::uint32_t value) { std::memcpy(reply, &value, 4); }
std::uint32_t GetU32(const UCHAR* payload) {
    std::uint32_t value;
    std::memcpy(&value, payload, 4);
    return value;
}

// The mixer is reached through the interrupt pipes, which do not exist in single-interface
// mode.
bool CanTalkToMixer(DeviceContext* ctx) { return !ctx->singleInterfaceMode && ctx->hidiOutPipe; }

// Sends one request and waits for its answer. The result rests on the reply alone, not on what the
// send returned. The caller must have read `first` before calling, so that a reply stored before
// the wait begins is still among the packets searched. Null data sends a zeroed payload.
bool Exchange(DeviceContext* ctx, ULONG first, UCHAR kind, const UCHAR* data, ULONG replyLength,
              UCHAR* destination) {
    if (!CanTalkToMixer(ctx)) return false;
    if (data)
        SendHidiPacket(ctx, kind, data);
    else
        SendHidiCommand(ctx, kind);
    return AwaitHidiReply(ctx, kind, first, replyLength, destination);
}

}  // namespace

// Returns false for an unknown mode or message, a refused value or a missing reply. The caller
// must not hold mainLock: several cases take it, and so can a failed send. Cases that talk to the
// mixer also block, for the write and for any reply awaited.
bool HandleDeviceMessage(DeviceContext* ctx, FileContext* file, const SendDeviceMessageInput& message,
                         UCHAR reply[kDeviceMessageReplyBytes]) {
    // Read before anything is sent. With 700 packets counted here, the replies searched are
    // numbers 700 to 703, even if the first of them lands before the wait starts.
    const ULONG first = CurrentRawPacketCount(ctx);  // replies are looked for from here on
    const UCHAR* payload = message.payload;
    const bool set = message.mode == kModeSet;
    if (message.mode != kModeGet && message.mode != kModeSet) return false;

    switch (message.messageId) {
        case kMsgClientStreaming: {
            // The lock covers both the search and the use of the record, because the pointer leads
            // into the shared table.
            WdfSpinLockAcquire(ctx->mainLock);
            BufferClientRecord* record = nullptr;
            for (ULONG i = 0; i < ctx->bufferClientCount; ++i)
                if (ctx->bufferClients[i].clientId == file->clientId) record = &ctx->bufferClients[i];
            bool ok = true;
            if (set) {
                // Without a record for this handle a set changes nothing and still succeeds, while
                // a get fails.
                if (record) record->isStreaming = payload[0] != 0 ? 1 : 0;
            } else if (record) {
                reply[0] = record->isStreaming ? 1 : 0;
            } else {
                ok = false;
            }
            WdfSpinLockRelease(ctx->mainLock);
            return ok;
        }
        case kMsgHidiOut:
            if (!set || !CanTalkToMixer(ctx)) return false;
            // No reply is awaited and the send's result is not passed on, so true means only that
            // the message was accepted.
            SendHidiPacket(ctx, kHidiKindOutput, payload);
            return true;
        case kMsgBridgePacket: {
            if (!set) return false;
            // The mixer's answer counts only as an acknowledgement. Its data ends up here and the
            // caller's reply is left unwritten.
            UCHAR scratch[kBridgePacketReplyBytes];
            return Exchange(ctx, first, kHidiKindBridgePacket, payload, kBridgePacketReplyBytes, scratch);
        }
        case kMsgUsbPortStatus:
            if (set) return false;
            return Exchange(ctx, first, kHidiKindUsbPortStatus, nullptr, kUsbPortStatusReplyBytes, reply);
        case kMsgBootDevice:
            // Checked ahead of the cache, so even a known answer is refused when the mixer cannot
            // be reached.
            if (!CanTalkToMixer(ctx)) return false;
            if (set) {
                SendHidiCommand(ctx, kHidiKindEnterBootDevice);
                // Drops the remembered answer in the context and in the status block together, so
                // the next get asks the mixer again.
                WdfSpinLockAcquire(ctx->mainLock);
                ctx->bootDeviceCacheValid = 0;
                ctx->asioInfo->bootDeviceFlagValid = 0;
                WdfSpinLockRelease(ctx->mainLock);
                return true;
            } else {
                WdfSpinLockAcquire(ctx->mainLock);
                bool cached = ctx->bootDeviceCacheValid != 0;
                UCHAR answer = ctx->bootDeviceCache;
                // The lock has to be released before the exchange: it waits for the mixer, and
                // SendHidiPacket takes this same lock when the device is gone.
                WdfSpinLockRelease(ctx->mainLock);
                if (!cached) {
                    if (!Exchange(ctx, first, kHidiKindBootDeviceQuery, nullptr,
                                  kBootDeviceQueryReplyBytes, &answer))
                        return false;
                    // Any nonzero byte from the mixer becomes 1, so the cache, the status block
                    // and the reply hold the same value.
                    answer = answer != 0 ? 1 : 0;
                    WdfSpinLockAcquire(ctx->mainLock);
                    ctx->bootDeviceCache = answer;
                    ctx->bootDeviceCacheValid = 1;
                    ctx->asioInfo->bootDeviceFlag = answer;
                    ctx->asioInfo->bootDeviceFlagValid = 1;
                    WdfSpinLockRelease(ctx->mainLock);
                }
                reply[0] = answer;
                return true;
            }
        case kMsgFlash:
            if (set) {
                if (!CanTalkToMixer(ctx)) return false;
                // Only a write whose low address byte equals this constant waits for an answer.
                // Other writes return true right after the send, so a missing reply is noticed
                // only at the acknowledged addresses.
                bool acknowledged = payload[kFlashAddressLowByte] == kFlashAcknowledgedAddressLow;
                SendHidiPacket(ctx, kHidiKindFlashWrite, payload);
                if (!acknowledged) return true;
                return AwaitHidiReply(ctx, kHidiKindFlashWrite, first, kFlashReplyBytes, reply);
            }
            // A read passes the payload along too, as the data of the request packet.
            return Exchange(ctx, first, kHidiKindFlashRead, payload, kFlashReplyBytes, reply);
        case kMsgFirmwareUpdateFinished:
            if (!set || !CanTalkToMixer(ctx)) return false;
            SendHidiCommand(ctx, kHidiKindFirmwareUpdateFinished);
            return true;
        case kMsgProductId:
            if (set) return false;
            // Read again from the device for this answer.
            WdfUsbTargetDeviceGetDeviceDescriptor(ctx->usbDevice, &ctx->deviceDescriptor);
            // The 16-bit descriptor field is widened, so the reply's upper two bytes are zero on
            // this little-endian layout.
            PutU32(reply, ctx->deviceDescriptor.idProduct);
            return true;
        case kMsgVendorId:
            if (set) return false;
            PutU32(reply, ctx->deviceDescriptor.idVendor);
            return true;
        case kMsgDriverVersion:
            if (set) return false;
            PutU32(reply, kDriverVersion);
            return true;
        case kMsgUsbSpeed:
            if (set) return false;
            PutU32(reply, ctx->isHighSpeed ? kUsbSpeedHigh : kUsbSpeedFull);
            return true;
        case kMsgFirmwareVersion:
            if (set) return false;
            return Exchange(ctx, first, kHidiKindFirmwareVersion, payload, kFirmwareVersionReplyBytes,
                            reply);
        case kMsgAltProductId: {
            if (!set || !CanTalkToMixer(ctx)) return false;
            UCHAR scratch[kAltProductIdReplyBytes];
            Exchange(ctx, first, payload[0] ? kHidiKindAltProductIdOn : kHidiKindAltProductIdOff,
                     nullptr, kAltProductIdReplyBytes, scratch);
            return true;  // succeeds whether or not the reply came
        }
        case kMsgBlockFrames: {
            if (!set) return false;
            // Read as unsigned, so a negative number from the client becomes a very large one and
            // fails the upper bound.
            std::uint32_t frames = GetU32(payload);
            // Larger blocks do not fit the record buffers: refused, not applied.
            if (frames < kMinBlockFrames || frames > kMaxBlockFrames) return false;
            // The request and both calls share one hold of the lock, so another holder never finds
            // the new request without them having run.
            WdfSpinLockAcquire(ctx->mainLock);
            ctx->requestedBlockFrames = frames;
            ApplyBlockSize(ctx);
            ComputeStreamGeometry(ctx);
            WdfSpinLockRelease(ctx->mainLock);
            return true;
        }
        case kMsgPlaybackDelay: {
            if (!set) return false;
            std::uint32_t delay = GetU32(payload);
            if (delay > kMaxPlaybackDelayFrames) return true;  // ignored; the message succeeds
            WdfSpinLockAcquire(ctx->mainLock);
            // Sending the current delay again leaves the stream alone. Only a different value is
            // stored, and the reset is flagged under the same lock, so both are seen together.
            if (delay != ctx->stream.extraDelayFrames) {
                ctx->stream.extraDelayFrames = delay;
                ctx->stream.resetPending = 1;
            }
            WdfSpinLockRelease(ctx->mainLock);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace isopump
