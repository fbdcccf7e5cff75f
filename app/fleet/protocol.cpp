// The messages between the run's parent and a device's process: their names on the wire and the
// report's keys, each written here once.
#include "app/fleet/protocol.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "platform/safe_text.h"

namespace fleet {
namespace {

using nlohmann::json;

// Indexed by the alternatives of ToDevice and FromDevice, in the same order.
constexpr const char* kToDeviceKinds[] = {"job", "password", "go", "stop", "cancel"};
// The order must follow the variant's alternatives, since Frame indexes these tables by
// message.index() and the Read functions switch on the index Parse finds.
constexpr const char* kFromDeviceKinds[] = {"progress",      "password-wanted", "ready",
                                            "port-released", "identity",        "result"};
// A variant that gains an alternative without a name here fails to compile instead of indexing
// past the table.
static_assert(std::size(kToDeviceKinds) == std::variant_size_v<ToDevice>);
static_assert(std::size(kFromDeviceKinds) == std::variant_size_v<FromDevice>);

// Indexed by Step, Stage and Mode.
constexpr const char* kStepNames[] = {"status", "fetch", "transfer", "flashing", "verify"};
constexpr const char* kStageNames[] = {"", "Transition", "Target"};
constexpr const char* kModeNames[] = {"upgrade", "check"};
static_assert(std::size(kStepNames) == static_cast<int>(Step::Verify) + 1);
static_assert(std::size(kStageNames) == static_cast<int>(Stage::Target) + 1);
static_assert(std::size(kModeNames) == static_cast<int>(Mode::Check) + 1);
// Thirteen keys for the thirteen fields VisitReport walks; a field added there needs its key in
// kJsonKeys and a new count here.
static_assert(std::size(kJsonKeys) == 13);

// The enum's underlying value is the index, so each enum and its table must keep the same order.
template <typename Enum, std::size_t N>
const char* NameOf(const char* const (&names)[N], Enum value) {
    return names[static_cast<std::size_t>(value)];
}

// The value whose name `text` is; false when none is.
template <typename Enum, std::size_t N>
bool FromName(const char* const (&names)[N], std::string_view text, Enum* value) {
    // A linear search with exact, case-sensitive comparison. *value is written only on a match, so
    // a failed lookup leaves the caller's value as it was.
    for (std::size_t i = 0; i < N; ++i) {
        if (text == names[i]) {
            *value = static_cast<Enum>(i);
            return true;
        }
    }
    return false;
}

// Device text may hold bytes that are no UTF-8: replaced, never fatal.
std::string Dump(const json& object) {
    // Indent -1 gives one line with no newline inside, which the frame's trailing "\n" and
    // LineReader rely on. Non-ASCII text is kept as UTF-8, not escaped.
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The report's fields, each with its key, in the order of kJsonKeys: the one list that both
// writing and reading follow.
template <typename Report, typename Visit>
void VisitReport(Report& r, Visit&& visit) {
    // `key` steps through kJsonKeys in the same order as the fields, so writing and reading both
    // pair each field with its key from this one list.
    const char* const* key = kJsonKeys;
    visit(*key++, r.device);
    visit(*key++, r.local);
    visit(*key++, r.status);
    visit(*key++, r.product);
    visit(*key++, r.serial);
    visit(*key++, r.mac);
    visit(*key++, r.hardware);
    visit(*key++, r.before);
    visit(*key++, r.after);
    visit(*key++, r.verified);
    visit(*key++, r.error);
    visit(*key++, r.cause);
    visit(*key++, r.seconds);
}

void PutReport(const DeviceReport& report, nlohmann::ordered_json* out) {
    VisitReport(report, [out](const char* key, const auto& field) {
        using Field = std::decay_t<decltype(field)>;
        // The branch is chosen at compile time. Status goes out by name, and a double is rounded
        // to tenths: 11.94 becomes 119.4, rounds to 119, then 11.9.
        if constexpr (std::is_same_v<Field, Status>) {
            (*out)[key] = StatusName(field);
        } else if constexpr (std::is_same_v<Field, double>) {
            (*out)[key] = std::round(field * 10) / 10;  // tenths of a second
        } else {
            (*out)[key] = field;
        }
    });
}

// A text of a line quoted in an error: short, and safe for a terminal.
std::string Quoted(const std::string& text) {
    // The text is cut to 40 bytes before SafeText, so a long line still gives a short message.
    return "\"" + platform::SafeText(text.substr(0, 40)) + "\"";
}

// False when a key is there with a value of the wrong kind; a key left out keeps its default,
// unless `strict` (then every key must be there). Why the first key is not as it should be goes
// to *why when given.
bool GetReport(const json& in, DeviceReport* report, bool strict = false,
               std::string* why = nullptr) {
    // `whole` stays true only until the first failing key, so *why names that key and later
    // failures do not overwrite it.
    bool whole = true;
    VisitReport(*report, [&](const char* key, auto& field) {
        using Field = std::decay_t<decltype(field)>;
        auto it = in.find(key);
        bool fits = !strict;
        // This message is for a missing key; it is replaced below once the key is found.
        std::string wrong = std::string("no ") + Quoted(key) + " key";
        if (it != in.end()) {
            wrong = Quoted(key) + " has a value of the wrong kind";
            if constexpr (std::is_same_v<Field, Status>) {
                // A string that names no status leaves the field unchanged, since FromName writes
                // only on a match.
                fits = it->is_string() &&
                       FromName(kStatusNames, it->template get<std::string>(), &field);
                if (it->is_string() && !fits) {
                    wrong = "no status is called " + Quoted(it->template get<std::string>());
                }
            } else if constexpr (std::is_same_v<Field, std::string>) {
                fits = it->is_string();
                field = fits ? it->template get<std::string>() : std::string();
            } else if constexpr (std::is_same_v<Field, bool>) {
                fits = it->is_boolean();
                field = fits && it->template get<bool>();
            } else {
                fits = it->is_number();
                field = fits ? it->template get<double>() : 0;
            }
        }
        if (!fits && whole && why != nullptr) {
            *why = wrong;
        }
        whole = whole && fits;
    });
    return whole;
}

std::string Text(const json& in, const char* key) {
    auto it = in.find(key);
    return it != in.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only integer JSON numbers count: 1.5, "3" or a missing key give `otherwise`.
int Number(const json& in, const char* key, int otherwise) {
    auto it = in.find(key);
    return it != in.end() && it->is_number_integer() ? it->get<int>() : otherwise;
}

std::optional<json> Parse(std::string_view line, std::size_t* kind, const char* const* kinds,
                          std::size_t kindCount) {
    // Parsing is done without exceptions. Malformed text yields a discarded value, tested next, so
    // a bad line from the other process is simply refused.
    json in = json::parse(line, nullptr, false);
    if (in.is_discarded() || !in.is_object()) {
        return std::nullopt;
    }
    const std::string name = Text(in, "kind");
    // `kind` is set only when the name is found; a missing, unknown or non-string kind refuses the
    // line.
    for (std::size_t i = 0; i < kindCount; ++i) {
        if (name == kinds[i]) {
            *kind = i;
            return in;
        }
    }
    return std::nullopt;
}

}  // namespace

const char* StageName(Stage stage) {
    return NameOf(kStageNames, stage);
}

std::string ReportJson(const DeviceReport& report) {
    nlohmann::ordered_json out;
    PutReport(report, &out);
    // The dump settings are those of Dump, but on ordered_json, so the keys come out in kJsonKeys
    // order.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

// This is stricter than reading a device's message. Any key outside kJsonKeys refuses the line,
// and strict GetReport needs every key present with the right kind.
bool ReadReportJson(std::string_view line, DeviceReport* report, std::string* why) {
    const json in = json::parse(line, nullptr, false);
    if (in.is_discarded() || !in.is_object()) {
        *why = "not a JSON object";
        return false;
    }
    for (const auto& [key, value] : in.items()) {
        if (std::find(std::begin(kJsonKeys), std::end(kJsonKeys), key) == std::end(kJsonKeys)) {
            *why = "no report has the key " + Quoted(key);
            return false;
        }
    }
    return GetReport(in, report, true, why);
}

std::string Frame(const ToDevice& message) {
    json out{{"kind", kToDeviceKinds[message.index()]}};
    if (const auto* job = std::get_if<message::Job>(&message)) {
        const DeviceJob& j = job->job;
        out["device"] = j.device;
        out["local"] = j.localAddress;
        out["mode"] = NameOf(kModeNames, j.mode);
        out["force"] = j.force;
        out["user"] = j.user;
        // The key is left out when no password is known, and ReadToDevice takes the key's presence
        // as passwordKnown.
        if (j.passwordKnown) {
            out["password"] = j.password;
        }
        out["timeout"] = j.timeoutSeconds;
        out["connect-timeout"] = j.connectTimeoutSeconds;
        out["fetch-timeout"] = j.fetchTimeoutSeconds;
        out["trace"] = j.tracePath;
    } else if (const auto* answer = std::get_if<message::PasswordAnswer>(&message)) {
        // No key means no password, which the reader keeps apart from a given one through the
        // optional.
        if (answer->password) {
            out["password"] = *answer->password;
        }
    }
    return Dump(out) + "\n";
}

std::string Frame(const FromDevice& message) {
    json out{{"kind", kFromDeviceKinds[message.index()]}};
    if (const auto* progress = std::get_if<message::Progress>(&message)) {
        out["step"] = NameOf(kStepNames, progress->step);
        out["stage"] = NameOf(kStageNames, progress->stage);
        // Only the figures of the current step are sent, and the reader fills any missing one with
        // -1. A Transfer frame therefore reads back with seconds and limit at -1.
        if (progress->step == Step::Transfer) {
            out["percent"] = progress->percent;
        } else if (progress->step == Step::Flashing) {
            out["seconds"] = progress->seconds;
        } else if (progress->step == Step::Fetch) {
            out["seconds"] = progress->seconds;
            out["limit"] = progress->limit;
        }
    } else if (const auto* identity = std::get_if<message::Identity>(&message)) {
        // Identity and Result carry the same report object and differ only by kind.
        nlohmann::ordered_json report;
        PutReport(identity->report, &report);
        out["report"] = report;
    } else if (const auto* result = std::get_if<message::Result>(&message)) {
        nlohmann::ordered_json report;
        PutReport(result->report, &report);
        out["report"] = report;
    }
    return Dump(out) + "\n";
}

std::optional<ToDevice> ReadToDevice(std::string_view line) {
    std::size_t kind = 0;
    std::optional<json> in = Parse(line, &kind, kToDeviceKinds, std::size(kToDeviceKinds));
    if (!in) {
        return std::nullopt;
    }
    // The cases follow kToDeviceKinds. Parse returns only indices below its size, so default is
    // the last kind, cancel.
    switch (kind) {
        case 0: {
            message::Job job;
            DeviceJob& j = job.job;
            auto device = in->find("device");
            auto local = in->find("local");
            // Device and local addresses must be unsigned integers and the mode a known name. The
            // other keys keep DeviceJob's defaults when missing.
            if (device == in->end() || !device->is_number_unsigned() || local == in->end() ||
                !local->is_number_unsigned() || !FromName(kModeNames, Text(*in, "mode"), &j.mode)) {
                return std::nullopt;
            }
            j.device = device->get<std::uint32_t>();
            j.localAddress = local->get<std::uint32_t>();
            j.force = in->value("force", false);
            j.user = Text(*in, "user");
            // The key's presence, not its content, decides passwordKnown, to match Frame, which
            // writes the key only for a known password.
            j.passwordKnown = in->contains("password");
            j.password = Text(*in, "password");
            j.timeoutSeconds = Number(*in, "timeout", j.timeoutSeconds);
            j.connectTimeoutSeconds = Number(*in, "connect-timeout", j.connectTimeoutSeconds);
            j.fetchTimeoutSeconds = Number(*in, "fetch-timeout", j.fetchTimeoutSeconds);
            j.tracePath = Text(*in, "trace");
            return job;
        }
        case 1: {
            message::PasswordAnswer answer;
            if (in->contains("password")) {
                answer.password = Text(*in, "password");
            }
            return answer;
        }
        case 2:
            return message::Go{};
        case 3:
            return message::Stop{};
        default:
            return message::Cancel{};
    }
}

std::optional<FromDevice> ReadFromDevice(std::string_view line) {
    std::size_t kind = 0;
    std::optional<json> in = Parse(line, &kind, kFromDeviceKinds, std::size(kFromDeviceKinds));
    if (!in) {
        return std::nullopt;
    }
    switch (kind) {
        // Both step and stage must be known names. The figures are optional and default to -1,
        // which StepText treats as left out.
        case 0: {
            message::Progress progress;
            if (!FromName(kStepNames, Text(*in, "step"), &progress.step) ||
                !FromName(kStageNames, Text(*in, "stage"), &progress.stage)) {
                return std::nullopt;
            }
            progress.percent = Number(*in, "percent", -1);
            progress.seconds = Number(*in, "seconds", -1);
            progress.limit = Number(*in, "limit", -1);
            return progress;
        }
        case 1:
            return message::PasswordWanted{};
        case 2:
            return message::Ready{};
        case 3:
            return message::PortReleased{};
        // Kinds 4 and 5, identity and result, both need a report object. GetReport is not strict
        // here, so missing keys keep DeviceReport's defaults, but a value of the wrong kind
        // refuses the message.
        default: {
            auto report = in->find("report");
            DeviceReport r;
            if (report == in->end() || !report->is_object() || !GetReport(*report, &r)) {
                return std::nullopt;
            }
            if (kind == 4) {
                return message::Identity{std::move(r)};
            }
            return message::Result{std::move(r)};
        }
    }
}

// pending_ holds the bytes already returned, up to scanned_, then the unread rest. While
// skipping_, input is dropped up to the newline that ends an over-long line, and what follows that
// newline is kept.
void LineReader::Add(const char* bytes, std::size_t count) {
    std::string_view in(bytes, count);
    if (skipping_) {
        const std::size_t end = in.find('\n');
        if (end == std::string_view::npos) {
            return;
        }
        skipping_ = false;
        in.remove_prefix(end + 1);
    }
    pending_.append(in);
    // A line that has already grown too long is dropped up to its end.
    if (pending_.size() - scanned_ > kMostLineBytes &&
        pending_.find('\n', scanned_) == std::string::npos) {
        // The check runs only after appending and only when no newline follows scanned_. A longer
        // line whose newline arrives in the same chunk is therefore still returned.
        pending_.resize(scanned_);
        skipping_ = true;
    }
}

std::optional<std::string> LineReader::Next() {
    // Returns one line without its newline. Bytes before scanned_ stay in pending_ until
    // everything is read; then the buffer is reset so it does not grow across lines.
    const std::size_t end = pending_.find('\n', scanned_);
    if (end == std::string::npos) {
        return std::nullopt;
    }
    std::string line = pending_.substr(scanned_, end - scanned_);
    scanned_ = end + 1;
    if (scanned_ == pending_.size()) {
        pending_.clear();
        scanned_ = 0;
    }
    return line;
}

}  // namespace fleet
