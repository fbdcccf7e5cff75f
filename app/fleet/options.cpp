// The command line of an unattended run: each option once in a table, with how it is read.
#include "app/fleet/options.h"

#include <charconv>
#include <cstring>
#include <functional>
#include <string_view>

#include "app/fleet/targets.h"
#include "state/digest_state.h"

namespace fleet {
namespace {

// Reads the whole of `text` as a decimal int within [min, max] and stores it only on success,
// leaving *value untouched otherwise: "8x" stops from_chars at 'x' and fails, " 8" and "+8" fail,
// "0" with min 1 fails, and "-3" is read but falls below any min of 0 or more.
bool ParseCount(std::string_view text, int min, int max, int* value) {
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < min ||
        v > max) {
        return false;
    }
    *value = v;
    return true;
}

// An option without a value; `set` applies it to Options.
struct Flag {
    const char* name;
    std::function<void(Options*)> set;
};

// An option with a value; `set` stores it and returns whether it is acceptable, and false turns
// into the error "<name> needs <expects>".
struct Valued {
    const char* name;
    const char* expects;  // for the error: "--jobs needs <expects>"
    std::function<bool(const std::string&, Options*)> set;
};

// Built once, on the first call, and shared by WantsFleet and ParseOptions, so an option added
// here is known to both.
const std::vector<Flag>& Flags() {
    static const std::vector<Flag> flags = {
        {"--check", [](Options* o) { o->mode = Mode::Check; }},
        {"--yes", [](Options* o) { o->yes = true; }},
        {"--force", [](Options* o) { o->force = true; }},
        {"--json", [](Options* o) { o->json = true; }},
        {"--no-progress", [](Options* o) { o->noProgress = true; }},
    };
    return flags;
}

// Keeps the message text of --user in step with the limit it names.
static_assert(kMaxCredentialLength == 126, "the --user error names the limit");

const std::vector<Valued>& ValuedOptions() {
    static const std::vector<Valued> options = {
        {"--user", "a user name of at most 126 characters",
         [](const std::string& v, Options* o) {
             // The value is stored before it is checked; on false ParseOptions stops with an
             // error, so the stored value is not used.
             o->user = v;
             return !v.empty() && v.size() <= static_cast<std::size_t>(kMaxCredentialLength);
         }},
        {"--password-file", "a file name",
         [](const std::string& v, Options* o) {
             o->passwordFile = v;
             return !v.empty();
         }},
        {"--jobs", "a number from 1 to 1000",
         [](const std::string& v, Options* o) { return ParseCount(v, 1, kMostJobs, &o->jobs); }},
        {"--canary", "a number of devices (0 or more)",
         [](const std::string& v, Options* o) { return ParseCount(v, 0, 1 << 20, &o->canary); }},
        {"--max-failures", "a number of failures (1 or more)",
         [](const std::string& v, Options* o) {
             // The upper bounds of --canary and --max-failures are both 1 << 20 (1048576); the
             // stated "1 or more" is what the lower bound of 1 enforces.
             return ParseCount(v, 1, 1 << 20, &o->maxFailures);
         }},
        {"--local-address", "an IPv4 address of this computer",
         [](const std::string& v, Options* o) {
             // 0 is refused because Options uses 0 for "let the route decide".
             return ParseIpv4(v, &o->localAddress) && o->localAddress != 0;
         }},
        {"--fetch-timeout", "a number of seconds from 1 to 86400",
         [](const std::string& v, Options* o) {
             return ParseCount(v, 1, kMostSeconds, &o->fetchTimeoutSeconds);
         }},
        {"--timeout", "a number of seconds from 1 to 86400",
         [](const std::string& v, Options* o) {
             return ParseCount(v, 1, kMostSeconds, &o->timeoutSeconds);
         }},
        {"--connect-timeout", "a number of seconds from 1 to 86400",
         [](const std::string& v, Options* o) {
             return ParseCount(v, 1, kMostSeconds, &o->connectTimeoutSeconds);
         }},
        {"--trace", "a file name",
         [](const std::string& v, Options* o) {
             o->traceFile = v;
             return !v.empty();
         }},
        {"--devices", "a file name or - for standard input",
         [](const std::string& v, Options* o) {
             // A --devices source: list is true and report keeps its default of false.
             o->sources.push_back({true, v});
             return !v.empty();
         }},
        {"--retry", "the file of an earlier run's --json report, or - for standard input",
         [](const std::string& v, Options* o) {
             // A --retry source: list is false and report is true, so CollectTargets reads it as a
             // report rather than as device text.
             o->sources.push_back({false, v, true});
             return !v.empty();
         }},
    };
    return options;
}

// The options whose values are devices' sources, not settings of the run.
bool IsSource(const std::string& name) {
    // These values are kept in Options::sources, so ParseOptions leaves them out of
    // Options::settings.
    return name == "--devices" || name == "--retry";
}

}  // namespace

bool WantsFleet(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--trace") {
            ++i;  // its value
            continue;
        }
        if (arg.empty() || arg[0] != '-' || arg == "-" || arg == "--") {
            return true;  // a DEVICE
        }
        const std::string_view name = arg.substr(0, arg.find('='));
        for (const Flag& flag : Flags()) {
            if (name == flag.name) {
                return true;
            }
        }
        for (const Valued& valued : ValuedOptions()) {
            // This catches "--trace=FILE", whose name is "--trace" but which the exact comparison
            // above does not match.
            if (name == valued.name && name != "--trace") {
                return true;
            }
        }
    }
    // Otherwise the interactive program's own command line, whose errors it reports itself.
    return false;
}

bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error) {
    // An absent or empty argv[0] keeps the default program name.
    if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') {
        options->program = argv[0];
    }
    bool onlyDevices = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // After "--", and for "-", an empty argument or one not starting with '-', the argument is
        // DEVICE text in its position among the sources.
        if (onlyDevices || arg == "-" || arg.empty() || arg[0] != '-') {
            options->sources.push_back({false, arg});
            continue;
        }
        // Returns at once with success: later arguments are not read, and the check for at least
        // one DEVICE is skipped.
        if (arg == "--help" || arg == "--version") {
            (arg == "--help" ? options->help : options->version) = true;
            return true;
        }
        if (arg == "--") {
            onlyDevices = true;
            continue;
        }
        // The name alone, never what follows '=': the value may be a secret.
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        bool known = false;
        // A flag written with '=' such as "--check=1" is an error, and the error never quotes what
        // followed the '='.
        for (const Flag& flag : Flags()) {
            if (name == flag.name) {
                if (equals != std::string::npos) {
                    *error = name + " takes no value";
                    return false;
                }
                flag.set(options);
                options->settings.push_back({name, std::nullopt});
                known = true;
            }
        }
        // The value comes from after '=', or else from the next argument, which is consumed
        // whatever it looks like: "--trace --json" takes "--json" as the file name. "--user="
        // gives an empty value, which the setter refuses.
        for (const Valued& valued : ValuedOptions()) {
            if (name != valued.name) {
                continue;
            }
            known = true;
            std::string value;
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                *error = name + " needs " + valued.expects;
                return false;
            }
            if (!valued.set(value, options)) {
                *error = name + " needs " + valued.expects;
                return false;
            }
            if (!IsSource(name)) {
                options->settings.push_back({name, value});
            }
        }
        if (!known) {
            *error = "unknown option '" + name + "'";
            return false;
        }
    }
    // At least one source of any kind is needed; whether it yields devices is decided later, in
    // CollectTargets.
    if (options->sources.empty()) {
        *error = "no DEVICE given (an address, a range, a block, --devices FILE or --retry REPORT)";
        return false;
    }
    return true;
}

}  // namespace fleet
