#include "web/device_contract.h"

#include "state/upgrade_state.h"

DeviceAnswer RequestDevicePage(std::uint32_t localAddress, std::uint32_t deviceAddress,
                               const char* path) {
    UpgradeState& s = gUpgradeState;
    return RunDeviceRequest(s.instance, localAddress, kRequestBasePort, deviceAddress,
                            kDeviceWebPort, path, s.responseArea, kResponseCapacity);
}

DeviceAnswer QueryDeviceStatus(std::uint32_t localAddress, std::uint32_t deviceAddress) {
    return RequestDevicePage(localAddress, deviceAddress, kStatusPath);
}
