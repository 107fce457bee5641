// Failures a test can inject into the framework's USB target objects.
#pragma once

namespace kernel {

// The next `count` formats of requests for URBs (WdfUsbTargetPipeFormatRequestForUrb) on pipes
// of the direction (in: device to host) fail with STATUS_INSUFFICIENT_RESOURCES and leave the
// request unformatted. A count of 0 clears what is left.
void FailNextUrbFormats(bool in, int count);

}  // namespace kernel
