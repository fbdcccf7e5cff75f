// The device's side of the web protocol, as the utility relies on it: the ports, the pages, and
// the one call that reads the status page, used before the upgrade and after flashing.
#pragma once

#include <cstdint>

#include "web/request_runner.h"

inline constexpr std::uint16_t kDeviceWebPort = 80;
// Requests go out from the first free local port from here upward.
inline constexpr std::uint16_t kRequestBasePort = 23456;
inline constexpr const char* kStatusPath = "/admin/advanced";
// This computer's address, the TFTP listener's port and the transfer file name.
inline constexpr const char* kUpgradeCommandFormat = "/admin/upgrade?tftp://%u.%u.%u.%u:%u%s";

// GET `path` from the device at `deviceAddress` through RunDeviceRequest, from `localAddress`
// (host order, 0 for any), into the response area, followed by `watch`.
DeviceAnswer RequestDevicePage(RequestWatch& watch, std::uint32_t localAddress,
                               std::uint32_t deviceAddress, const char* path);

// RequestDevicePage for the status page, whose answer also fills DeviceInfo; DeviceInfo is
// cleared first, so that it holds only what this answer says. Any answer counts (the first
// status request takes odd answers that still bear the page).
DeviceAnswer QueryDeviceStatus(RequestWatch& watch, std::uint32_t localAddress,
                               std::uint32_t deviceAddress);

// QueryDeviceStatus where only the status page counts as the device's answer: the answer when it
// carries it (CarriesStatusPage); otherwise DeviceInfo is left empty, the cause noted
// (web/device_cause.h), and no answer.
DeviceAnswer ReadStatusPage(RequestWatch& watch, std::uint32_t localAddress,
                            std::uint32_t deviceAddress);
