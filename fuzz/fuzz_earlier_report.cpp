// A report file given to --retry, read as the run reads it. Properties: reading never crashes; a
// refusal names the file and the line; a report read twice names the same devices in the same
// order (a device counts by its last line and keeps its first place); and every line accepted
// writes back as a line that reads to the same record (the writer and the reader agree).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "app/fleet/protocol.h"
#include "app/fleet/retry.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    fleet::EarlierReports once;
    std::istringstream in(text);
    std::string error;
    const bool read = once.Read(in, "report", &error);
    if (!read) {
        FUZZ_CHECK(error.rfind("report:", 0) == 0);
        return 0;
    }
    FUZZ_CHECK(error.empty());

    fleet::EarlierReports twice = once;
    std::istringstream again(text);
    FUZZ_CHECK(twice.Read(again, "again", &error));
    const std::vector<fleet::Target> first = once.Retried();
    const std::vector<fleet::Target> second = twice.Retried();
    FUZZ_CHECK(first.size() == second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        FUZZ_CHECK(first[i].address == second[i].address);
        FUZZ_CHECK(first[i].probed == second[i].probed);
        FUZZ_CHECK(first[i].address != 0);
    }

    std::istringstream lines(text);
    std::string line;
    for (int bounded = 0; bounded < 1 << 20 && std::getline(lines, line); ++bounded) {
        fleet::DeviceReport report;
        std::string why;
        if (!fleet::ReadReportJson(line, &report, &why)) {
            continue;
        }
        const std::string written = fleet::ReportJson(report);
        fleet::DeviceReport back;
        FUZZ_CHECK(fleet::ReadReportJson(written, &back, &why));
        FUZZ_CHECK(fleet::ReportJson(back) == written);
    }
    return 0;
}
