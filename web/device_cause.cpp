/*
 * Keeps the latest reason a device request failed in one process-wide atomic, and turns a reason
 * into a sentence for the report. Noting stores with release order and reading loads with acquire
 * order, so a reader also sees what the noting thread wrote before it; each note replaces the
 * last.
 */
#include "web/device_cause.h"

#include <atomic>
#include <cstdio>

namespace {

// Starts at None, so there is no cause until a request notes one.
std::atomic<DeviceCause> gLastCause{DeviceCause::None};

}  // namespace

void NoteDeviceCause(DeviceCause cause) {
    gLastCause.store(cause, std::memory_order_release);
}

DeviceCause LastDeviceCause() {
    return gLastCause.load(std::memory_order_acquire);
}

const char* DeviceCauseText(DeviceCause cause) {
    switch (cause) {
        case DeviceCause::NoConnection:
            return "the device refused the connection or did not answer it";
        case DeviceCause::ConnectionNotAccepted:
            return "the device did not accept the connection in time";
        case DeviceCause::ConnectionReset:
            return "the device broke the connection without answering";
        case DeviceCause::ClosedWithoutAnswer:
            return "the device closed the connection without answering";
        case DeviceCause::PasswordRefused:
            return "the device refused the password";
        case DeviceCause::AlgorithmNotAnswerable:
            return "the device offered only a Digest algorithm other than MD5";
        case DeviceCause::MalformedAnswer:
            return "the device's answer was malformed (a broken chunked body)";
        case DeviceCause::NoStatusPage:
            return "the device answered without its status page";
        case DeviceCause::None:
            break;
    }
    // None, or any value outside the listed ones, gives the empty string.
    return "";
}

std::string DeviceCauseText(DeviceCause cause, std::uint32_t connectLimitMs) {
    if (cause != DeviceCause::ConnectionNotAccepted || connectLimitMs == 0) {
        return DeviceCauseText(cause);
    }
    char text[96];
    // %g drops trailing zeros: 2500 ms reads "2.5 s" and 3000 ms reads "3 s".
    std::snprintf(text, sizeof text, "the device did not accept the connection within %g s",
                  connectLimitMs / 1000.0);
    return text;
}
