#include "web/device_contract.h"

#include "app/upgrade_state.h"
#include "web/device_cause.h"
#include "web/http_exchange.h"
#include "web/request_runner.h"

std::int32_t RequestDevicePage(std::uint32_t localAddress, std::uint32_t deviceAddress,
                               const char* path) {
    UpgradeState& s = gUpgradeState;
    return RunDeviceRequest(s.instance, localAddress, kRequestBasePort, deviceAddress,
                            kDeviceWebPort, path, s.responseArea, kResponseCapacity);
}

std::int32_t QueryDeviceStatus(std::uint32_t localAddress, std::uint32_t deviceAddress) {
    {
        // What the device said before must not pass for what it says now.
        auto lock = LockDeviceRecords();
        gUpgradeState.deviceInfo = DeviceInfo{};
    }
    return RequestDevicePage(localAddress, deviceAddress, kStatusPath);
}

bool ReadStatusPage(std::uint32_t localAddress, std::uint32_t deviceAddress) {
    if (QueryDeviceStatus(localAddress, deviceAddress) <= 0) {
        return false;
    }
    auto lock = LockDeviceRecords();
    if (CarriesStatusPage(gUpgradeState.responseArea)) {
        return true;
    }
    // An error status, a redirect or a page without the version: no word from the device.
    gUpgradeState.deviceInfo = DeviceInfo{};
    NoteDeviceCause(DeviceCause::NoStatusPage);
    return false;
}
