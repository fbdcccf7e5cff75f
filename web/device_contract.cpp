#include "web/device_contract.h"

#include "state/upgrade_state.h"
#include "web/request_runner.h"

std::int32_t RequestDevicePage(std::uint32_t localAddress, std::uint32_t deviceAddress,
                               const char* path) {
    UpgradeState& s = gUpgradeState;
    return RunDeviceRequest(s.instance, localAddress, kRequestBasePort, deviceAddress,
                            kDeviceWebPort, path, s.responseArea, kResponseCapacity);
}

std::int32_t QueryDeviceStatus(std::uint32_t localAddress, std::uint32_t deviceAddress) {
    return RequestDevicePage(localAddress, deviceAddress, kStatusPath);
}
