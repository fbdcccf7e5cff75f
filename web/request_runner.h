// Every request to the device: a worker thread per attempt while the caller's watch follows it,
// with the password and the automatic retry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "state/failures.h"
#include "web/http_exchange.h"
#include "web/request_watch.h"

// How a request to the device ended: the bytes of the answer (at least 1), or 0 when there was
// none, with why when that is known; or the failure that stops the upgrade (no socket, no free
// local port, or User Abort when the watch stopped it or gave no password).
struct DeviceAnswer {
    std::int32_t bytes;
    std::string cause;  // why no answer came (web/device_cause.h); empty when unknown
    std::optional<Failed> failure;
};

DeviceAnswer RunDeviceRequest(RequestWatch& watch, std::uint32_t localAddress,
                              std::uint16_t localBasePort, std::uint32_t deviceAddress,
                              std::uint16_t devicePort, const char* path, char* responseArea,
                              std::int32_t capacity);

std::int32_t DeviceRequestWorker(void* request);  // argument: a DeviceRequest
