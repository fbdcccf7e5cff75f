// The recap after an unattended run.
#include "app/fleet/recap.h"

#include <filesystem>
#include <optional>

#include "app/fleet/report.h"
#include "app/fleet/retry.h"

namespace fleet {
namespace {

// The report file as the user would name it: relative to the working directory when inside it.
std::optional<ReportFile> ReportFileOf(const std::optional<platform::StreamFile>& output) {
    if (!output) {
        return std::nullopt;
    }
    std::error_code ignored;
    const std::filesystem::path here = std::filesystem::current_path(ignored);
    const std::filesystem::path inside =
        std::filesystem::path(output->path).lexically_relative(here);
    const bool under = !here.empty() && !inside.empty() && *inside.begin() != "..";
    return ReportFile{under ? inside.string() : output->path, output->appends};
}

bool Taken(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

}  // namespace

std::vector<std::string> RecapLines(const RunPlan& plan, const std::vector<DeviceReport>& given,
                                    const std::vector<DeviceReport>& ended, double seconds) {
    std::vector<std::string> lines = {RecapLine(ended, seconds)};
    if (plan.options.mode == Mode::Check) {
        for (std::string& line : InventoryLines(ended)) {
            lines.push_back(std::move(line));
        }
    }
    // The devices left to do in the order given, not the order they ended in.
    std::vector<std::string> left;
    for (const DeviceReport& report : given) {
        if (LeftToDo(report.status)) {
            left.push_back(report.device);
        }
    }
    if (std::string attention = AttentionLine(given); !attention.empty()) {
        lines.push_back(std::move(attention));
        lines.push_back(RerunLine(plan.options, ReportFileOf(plan.output), left, Taken));
    }
    return lines;
}

}  // namespace fleet
