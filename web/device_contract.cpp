#include "web/device_contract.h"

#include "state/upgrade_state.h"
#include "web/device_cause.h"
#include "web/http_exchange.h"

DeviceAnswer RequestDevicePage(RequestWatch& watch, std::uint32_t localAddress,
                               std::uint32_t deviceAddress, const char* path) {
    return RunDeviceRequest(watch, localAddress, kRequestBasePort, deviceAddress, kDeviceWebPort,
                            path, gUpgradeState.responseArea, kResponseCapacity);
}

DeviceAnswer QueryDeviceStatus(RequestWatch& watch, std::uint32_t localAddress,
                               std::uint32_t deviceAddress) {
    {
        // What the device said before must not pass for what it says now.
        auto lock = LockDeviceRecords();
        gUpgradeState.deviceInfo = DeviceInfo{};
    }
    return RequestDevicePage(watch, localAddress, deviceAddress, kStatusPath);
}

DeviceAnswer ReadStatusPage(RequestWatch& watch, std::uint32_t localAddress,
                            std::uint32_t deviceAddress) {
    DeviceAnswer answer = QueryDeviceStatus(watch, localAddress, deviceAddress);
    if (answer.failure || answer.bytes <= 0) {
        return answer;
    }
    auto lock = LockDeviceRecords();
    if (CarriesStatusPage(gUpgradeState.responseArea)) {
        return answer;
    }
    // An error status, a redirect or a page without the version: no word from the device.
    gUpgradeState.deviceInfo = DeviceInfo{};
    NoteDeviceCause(DeviceCause::NoStatusPage);
    return {0, DeviceCauseText(DeviceCause::NoStatusPage), std::nullopt};
}
