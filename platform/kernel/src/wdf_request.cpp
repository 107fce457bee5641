// Requests: those clients send (buffers, completion) and those drivers send to I/O targets.
#include <algorithm>
#include <cstring>

#include "platform/kernel/src/irql.h"
#include "platform/kernel/src/wdf_internal.h"

namespace kernel::wdf {

// Finishes a client's request once. The completed flag is tested and set under the request's lock,
// so of two competing calls one stores its result and the other reports a fault and changes
// nothing. The event is copied out under the lock and signalled after it is released; from then on
// the request is not touched here, so a woken waiter is free to let go of it.
void CompleteClientRequest(Request* request, NTSTATUS status, ULONG_PTR information) {
    std::shared_ptr<machine::Event> done;
    {
        std::lock_guard guard(request->lock);
        if (request->completed) {
            ReportFault("a request was completed twice");
            return;
        }
        request->completed = true;
        request->status = status;
        request->information = information;
        done = request->completedEvent;
    }
    if (done) done->Set();
}

void Request::PrepareForDelete() {
    // The timeout callback captures this request as a raw pointer, so the timer has to be
    // cancelled before the object is freed.
    CancelTimerEntry(&timeout, true);
    if (sentTo) ReportFault("a request was deleted while it was sent to an I/O target");
}

void IoTarget::PrepareForDelete() { CancelSentIo(this); }

std::shared_ptr<usb::BusDevice> BusOf(IoTarget* target) {
    return target->device ? target->device->init.bus : nullptr;
}

// Sends a formatted isochronous URB to a target. The request is first entered in the target's sent
// list, then the optional timer starts, then the bus gets the URB; FinishSentRequest undoes those
// steps on completion, and the failure branch below undoes them when the bus refuses. False means
// that the completion routine will not be called for this send.
bool SendRequest(Request* request, IoTarget* target, const WDF_REQUEST_SEND_OPTIONS* options) {
    if (request->fromClient) {
        ReportFault("WdfRequestSend of a client's request is not supported by this framework");
        return false;
    }
    std::shared_ptr<usb::BusDevice> bus = BusOf(target);
    // Both fields come from WdfUsbTargetPipeFormatRequestForUrb and are cleared by
    // WdfRequestReuse, so a reused request must be formatted again before it is sent.
    if (!request->urb || !request->urbPipe || !bus) {
        request->status = STATUS_INVALID_DEVICE_REQUEST;
        return false;
    }
    {
        // Lock order is target first, then request; code that needs both must keep it. Holding the
        // target's lock from the started test to the push means WdfIoTargetStop either prevents
        // this send or finds the request in the list.
        std::lock_guard guard(target->lock);
        if (!target->started) {
            request->status = STATUS_INVALID_DEVICE_STATE;
            return false;
        }
        {
            std::lock_guard requestGuard(request->lock);
            if (request->sentTo) {
                ReportFault("a request was sent while it was still in flight");
                return false;
            }
            request->sentTo = target;
            request->completed = false;
            request->timedOut = false;
        }
        target->sent.push_back(request);
        // Reset in the same locked step as the push, so a thread that waits for the target to
        // drain cannot miss this request.
        target->drained->Reset();
    }
    UCHAR endpoint = request->urbPipe->info.EndpointAddress;
    if (options && (options->Flags & WDF_REQUEST_SEND_OPTION_TIMEOUT) && options->Timeout != 0) {
        // A negative timeout is relative and a positive one is taken as the due time itself. With
        // InterruptTime at 500000, a Timeout of -10000 is due at 510000. Zero sets no timer.
        machine::Time due = options->Timeout < 0
                                ? machine::InterruptTime() + machine::Time(-options->Timeout)
                                : machine::Time(options->Timeout);
        // The flag is set before the abort is queued, so the completion that the abort causes
        // finds it and can report a timeout. The abort goes through QueueWork rather than running
        // in the timer callback, and the captured shared pointer keeps the bus device alive until
        // then.
        request->timeout.callback = [request, bus, endpoint] {
            {
                std::lock_guard guard(request->lock);
                request->timedOut = true;
            }
            QueueWork([bus, endpoint] { bus->AbortPipe(endpoint); });
        };
        // Started before the submit, so that a completion arriving at once still finds a timer to
        // cancel.
        StartTimerEntry(&request->timeout, due);
    }
    NTSTATUS submitted = bus->SubmitIsochronous(
        request->urb, [request](NTSTATUS status) { FinishSentRequest(request, status, 0); });
    // The bus refused the URB, so the bookkeeping is taken back here: the timer, the list entry,
    // the drained state and sentTo. The timer is cancelled before any lock is taken, as its
    // callback takes the request's lock.
    if (!NT_SUCCESS(submitted)) {
        CancelTimerEntry(&request->timeout, true);
        std::lock_guard guard(target->lock);
        target->sent.erase(std::find(target->sent.begin(), target->sent.end(), request));
        if (target->sent.empty()) target->drained->Set();
        std::lock_guard requestGuard(request->lock);
        request->sentTo = nullptr;
        request->status = submitted;
        return false;
    }
    return true;
}

// Completion of a sent request, called by the bus with the final status. It stores the result and
// clears sentTo under the request's lock, then removes the request from the target under the
// target's lock. The two locks are taken one after the other, not nested, so the order used by
// SendRequest is not reversed.
void FinishSentRequest(Request* request, NTSTATUS status, ULONG_PTR information) {
    CancelTimerEntry(&request->timeout, true);
    IoTarget* target;
    {
        std::lock_guard guard(request->lock);
        target = request->sentTo;
        // A request that succeeded although its timer had fired keeps its success; a failure after
        // the timer is reported as a timeout, not as the cancellation behind it.
        if (request->timedOut && !NT_SUCCESS(status)) status = STATUS_IO_TIMEOUT;
        request->status = status;
        request->information = information;
        request->completed = true;
        request->sentTo = nullptr;
    }
    if (!target) {
        ReportFault("a request completed that was not sent");
        return;
    }
    {
        std::lock_guard guard(target->lock);
        auto it = std::find(target->sent.begin(), target->sent.end(), request);
        // Removed before the completion routine runs, so the routine may format and send the same
        // request again.
        if (it != target->sent.end()) target->sent.erase(it);
    }
    request->usbCompletion.Type = WdfUsbRequestTypePipeUrb;
    request->usbCompletion.UsbdStatus = request->urb ? request->urb->Hdr.Status : 0;
    WDF_REQUEST_COMPLETION_PARAMS params{};
    params.Size = sizeof params;
    params.Type = WdfRequestTypeUsb;
    params.IoStatus.Status = status;
    params.IoStatus.Information = information;
    params.Parameters.Usb.Completion = &request->usbCompletion;
    // The routine may resend the request, or delete it, so the code after it uses the target
    // alone. If the request was resent, the sent list is not empty and the drained event stays
    // reset.
    if (request->completionRoutine) {
        DispatchLevelScope dispatch;
        request->completionRoutine(reinterpret_cast<WDFREQUEST>(request->handle()),
                                   reinterpret_cast<WDFIOTARGET>(target->handle()), &params,
                                   request->completionContext);
    }
    // The target counts as drained only once the completion routine has returned.
    std::lock_guard guard(target->lock);
    if (target->sent.empty()) target->drained->Set();
}

// Aborts what the target has in flight and waits until it has drained. The wait has no time limit,
// so it must not be called from a completion routine of the same target: that routine has to
// return before its request counts as drained.
void CancelSentIo(IoTarget* target) {
    std::shared_ptr<usb::BusDevice> bus = BusOf(target);
    if (target->targetKind == TargetKind::UsbPipe && target->pipe) {
        StopContinuousReader(target->pipe);
    }
    std::vector<UCHAR> endpoints;
    {
        // The endpoints are collected under the lock but aborted after it is released, because
        // FinishSentRequest takes this lock for the requests that the aborts complete.
        std::lock_guard guard(target->lock);
        for (Request* request : target->sent)
            if (request->urbPipe) endpoints.push_back(request->urbPipe->info.EndpointAddress);
    }
    // Several requests can share an endpoint, and one abort per endpoint is enough: 0x81, 0x02,
    // 0x81 becomes 0x02, 0x81.
    std::sort(endpoints.begin(), endpoints.end());
    endpoints.erase(std::unique(endpoints.begin(), endpoints.end()), endpoints.end());
    if (bus)
        for (UCHAR endpoint : endpoints) bus->AbortPipe(endpoint);
    machine::WaitForObject(target->drained.get(), machine::kNever);
}

}  // namespace kernel::wdf

using namespace kernel;
using namespace kernel::wdf;

extern "C" {

void WdfRequestGetParameters(WDFREQUEST handle, PWDF_REQUEST_PARAMETERS parameters) {
    Request* request = As<Request>(handle, "WdfRequestGetParameters");
    if (!request) return;
    WDF_REQUEST_PARAMETERS_INIT(parameters);
    parameters->Type = request->type;
    parameters->Parameters.DeviceIoControl.OutputBufferLength = request->outputLength;
    parameters->Parameters.DeviceIoControl.InputBufferLength = request->inputLength;
    parameters->Parameters.DeviceIoControl.IoControlCode = request->ioControlCode;
}

// Buffered I/O: input and output share one system buffer, as the system's does, so a driver
// must take what it needs from the input before it writes its output.
NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST handle, size_t minimum, PVOID* buffer,
                                       size_t* length) {
    Request* request = As<Request>(handle, "WdfRequestRetrieveInputBuffer");
    // The outputs are cleared first, so a caller that ignores the status sees a null buffer and a
    // zero length.
    if (buffer) *buffer = nullptr;
    if (length) *length = 0;
    if (!request || !request->fromClient) return STATUS_INVALID_DEVICE_REQUEST;
    // An empty input is refused even when the minimum is 0. With 16 bytes of input, a minimum of
    // 16 passes and 24 fails.
    if (request->inputLength == 0) return STATUS_BUFFER_TOO_SMALL;
    if (request->inputLength < minimum) return STATUS_BUFFER_TOO_SMALL;
    if (buffer) *buffer = request->systemBuffer.data();
    if (length) *length = request->inputLength;
    return STATUS_SUCCESS;
}

NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST handle, size_t minimum, PVOID* buffer,
                                        size_t* length) {
    Request* request = As<Request>(handle, "WdfRequestRetrieveOutputBuffer");
    if (buffer) *buffer = nullptr;
    if (length) *length = 0;
    if (!request || !request->fromClient) return STATUS_INVALID_DEVICE_REQUEST;
    if (request->outputLength == 0) return STATUS_BUFFER_TOO_SMALL;
    if (request->outputLength < minimum) return STATUS_BUFFER_TOO_SMALL;
    if (buffer) *buffer = request->systemBuffer.data();
    // The pointer is the same as for the input; the length reported is that of the output, which
    // may differ.
    if (length) *length = request->outputLength;
    return STATUS_SUCCESS;
}

void WdfRequestComplete(WDFREQUEST handle, NTSTATUS status) {
    Request* request = As<Request>(handle, "WdfRequestComplete");
    if (!request) return;
    ULONG_PTR information;
    {
        std::lock_guard guard(request->lock);
        // Keeps the value set earlier by WdfRequestSetInformation. The lock is released before the
        // call below, which takes it itself.
        information = request->information;
    }
    CompleteClientRequest(request, status, information);
}

void WdfRequestCompleteWithInformation(WDFREQUEST handle, NTSTATUS status, ULONG_PTR information) {
    Request* request = As<Request>(handle, "WdfRequestCompleteWithInformation");
    if (request) CompleteClientRequest(request, status, information);
}

void WdfRequestSetInformation(WDFREQUEST handle, ULONG_PTR information) {
    Request* request = As<Request>(handle, "WdfRequestSetInformation");
    if (!request) return;
    std::lock_guard guard(request->lock);
    request->information = information;
}

ULONG_PTR WdfRequestGetInformation(WDFREQUEST handle) {
    Request* request = As<Request>(handle, "WdfRequestGetInformation");
    if (!request) return 0;
    std::lock_guard guard(request->lock);
    return request->information;
}

NTSTATUS WdfRequestForwardToIoQueue(WDFREQUEST handle, WDFQUEUE queueHandle) {
    Request* request = As<Request>(handle, "WdfRequestForwardToIoQueue");
    Queue* queue = As<Queue>(queueHandle, "WdfRequestForwardToIoQueue");
    if (!request || !queue) return STATUS_INVALID_PARAMETER;
    if (!request->fromClient) return STATUS_INVALID_DEVICE_REQUEST;
    return queue->Dispatch(request);
}

WDFFILEOBJECT WdfRequestGetFileObject(WDFREQUEST handle) {
    Request* request = As<Request>(handle, "WdfRequestGetFileObject");
    return request && request->file ? reinterpret_cast<WDFFILEOBJECT>(request->file->handle())
                                    : nullptr;
}

NTSTATUS WdfRequestCreate(PWDF_OBJECT_ATTRIBUTES attributes, WDFIOTARGET targetHandle,
                          WDFREQUEST* handle) {
    IoTarget* target = targetHandle ? As<IoTarget>(targetHandle, "WdfRequestCreate") : nullptr;
    if (targetHandle && !target) return STATUS_INVALID_PARAMETER;
    // The target's device is the default parent, so the request is deleted with the device at the
    // latest; a ParentObject in the attributes takes precedence.
    Object* parent = target && target->device ? static_cast<Object*>(target->device) : nullptr;
    auto* request = new Request(attributes, parent);
    NTSTATUS status = ApplyContext(request, attributes);
    if (!NT_SUCCESS(status)) {
        // Goes through DeleteObject rather than plain delete, since the constructor has already
        // registered the object and linked it to its parent.
        DeleteObject(request);
        return status;
    }
    *handle = reinterpret_cast<WDFREQUEST>(request->handle());
    return STATUS_SUCCESS;
}

// Returns a request to its unsent state. An in-flight request is refused, because its completion
// still needs these fields. The completion routine and the URB are dropped too, so both must be
// set again before the next send.
NTSTATUS WdfRequestReuse(WDFREQUEST handle, PWDF_REQUEST_REUSE_PARAMS params) {
    Request* request = As<Request>(handle, "WdfRequestReuse");
    if (!request) return STATUS_INVALID_PARAMETER;
    std::lock_guard guard(request->lock);
    if (request->sentTo) {
        ReportFault("WdfRequestReuse of a request that is still in flight");
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    request->status = params ? params->Status : STATUS_SUCCESS;
    request->information = 0;
    request->completed = false;
    request->timedOut = false;
    request->completionRoutine = nullptr;
    request->completionContext = nullptr;
    request->urb = nullptr;
    request->urbPipe = nullptr;
    return STATUS_SUCCESS;
}

// FinishSentRequest reads the routine when the request completes, so set it before the send and
// after any WdfRequestReuse, which clears it.
void WdfRequestSetCompletionRoutine(WDFREQUEST handle, PFN_WDF_REQUEST_COMPLETION_ROUTINE routine,
                                    WDFCONTEXT context) {
    Request* request = As<Request>(handle, "WdfRequestSetCompletionRoutine");
    if (!request) return;
    std::lock_guard guard(request->lock);
    request->completionRoutine = routine;
    request->completionContext = context;
}

BOOLEAN WdfRequestSend(WDFREQUEST handle, WDFIOTARGET targetHandle,
                       PWDF_REQUEST_SEND_OPTIONS options) {
    Request* request = As<Request>(handle, "WdfRequestSend");
    IoTarget* target = As<IoTarget>(targetHandle, "WdfRequestSend");
    if (!request || !target) return FALSE;
    return SendRequest(request, target, options) ? TRUE : FALSE;
}

NTSTATUS WdfRequestGetStatus(WDFREQUEST handle) {
    Request* request = As<Request>(handle, "WdfRequestGetStatus");
    if (!request) return STATUS_INVALID_PARAMETER;
    std::lock_guard guard(request->lock);
    return request->status;
}

// Asks for cancellation and returns without waiting. TRUE means that the abort was queued; the
// request still ends through FinishSentRequest, with whatever status the bus gives. The abort
// names an endpoint, not this request, so other transfers on that pipe are affected as well.
BOOLEAN WdfRequestCancelSentRequest(WDFREQUEST handle) {
    Request* request = As<Request>(handle, "WdfRequestCancelSentRequest");
    if (!request) return FALSE;
    IoTarget* target;
    UCHAR endpoint = 0;
    {
        std::lock_guard guard(request->lock);
        target = request->sentTo;
        if (!target || !request->urbPipe) return FALSE;
        endpoint = request->urbPipe->info.EndpointAddress;
    }
    std::shared_ptr<usb::BusDevice> bus = BusOf(target);
    if (!bus) return FALSE;
    QueueWork([bus, endpoint] { bus->AbortPipe(endpoint); });
    return TRUE;
}

NTSTATUS WdfIoTargetStart(WDFIOTARGET handle) {
    IoTarget* target = As<IoTarget>(handle, "WdfIoTargetStart");
    if (!target) return STATUS_INVALID_PARAMETER;
    if (!CheckIrql(PASSIVE_LEVEL, "WdfIoTargetStart")) return STATUS_INVALID_DEVICE_STATE;
    std::shared_ptr<usb::BusDevice> bus = BusOf(target);
    if (bus && !bus->IsConnected()) return STATUS_NO_SUCH_DEVICE;
    {
        std::lock_guard guard(target->lock);
        target->started = true;
    }
    // Runs after started is set, because FinishRead resubmits a read only if it sees the target
    // started.
    if (target->targetKind == TargetKind::UsbPipe && target->pipe) StartContinuousReader(target->pipe);
    return STATUS_SUCCESS;
}

void WdfIoTargetStop(WDFIOTARGET handle, WDF_IO_TARGET_SENT_IO_ACTION action) {
    IoTarget* target = As<IoTarget>(handle, "WdfIoTargetStop");
    if (!target) return;
    {
        std::lock_guard guard(target->lock);
        // Cleared before any waiting: SendRequest then refuses new requests and finished reads are
        // not resubmitted, so the in-flight work can only shrink. With an action other than the
        // two below, the call returns while sent requests are still running.
        target->started = false;
    }
    if (action == WdfIoTargetCancelSentIo) {
        if (!CheckIrql(PASSIVE_LEVEL, "WdfIoTargetStop with WdfIoTargetCancelSentIo")) return;
        CancelSentIo(target);
    } else if (action == WdfIoTargetWaitForSentIoToComplete) {
        machine::WaitForObject(target->drained.get(), machine::kNever);
    }
}

WDFDEVICE WdfIoTargetGetDevice(WDFIOTARGET handle) {
    IoTarget* target = As<IoTarget>(handle, "WdfIoTargetGetDevice");
    return target && target->device ? reinterpret_cast<WDFDEVICE>(target->device->handle())
                                    : nullptr;
}

}  // extern "C"
