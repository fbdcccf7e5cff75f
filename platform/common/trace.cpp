// The trace sink: off until a trace file is given, then one time-stamped line per trace point.
#include "platform/trace.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/ipv4.h"
#include "platform/safe_text.h"
#include "platform/thread.h"

namespace {

std::atomic<std::FILE*> gTraceFile{nullptr};
std::chrono::steady_clock::time_point gTraceStart;
std::string gLinePrefix;

std::FILE* TraceFile() {
    return gTraceFile.load(std::memory_order_acquire);
}

// Writes `text` as one line per line of it (CR LF and LF both end a line), each behind the time
// stamp and the thread, in one write so that lines of different threads never mix. A text with
// nothing on any line is left out.
// A trace point (`oneLine`) is always one line: what its arguments bring, device text included,
// cannot start another.
void WriteRecord(std::FILE* file, const char* text, std::size_t length, bool oneLine = false) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - gTraceStart);
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "%8lld ms [%u] ", static_cast<long long>(elapsed.count()),
                  static_cast<unsigned>(platform::CurrentThreadId()));
    std::string record;
    bool visible = false;
    std::size_t begin = 0;
    while (begin < length) {
        std::size_t end = begin;
        while (end < length && (oneLine || text[end] != '\n')) {
            ++end;
        }
        std::size_t lineEnd = end > begin && end < length && text[end - 1] == '\r' ? end - 1 : end;
        visible = visible || lineEnd > begin;
        record += gLinePrefix;
        record += prefix;
        record += platform::SafeText(std::string_view(text + begin, lineEnd - begin));
        record += '\n';
        begin = end + 1;
    }
    if (visible) {
        std::fwrite(record.data(), 1, record.size(), file);
        std::fflush(file);
    }
}

std::string Format(const char* format, std::va_list arguments) {
    std::va_list measure;
    va_copy(measure, arguments);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// One trace point: the format with its arguments, then the dotted form of each address.
void TraceFormatted(std::initializer_list<std::uint32_t> hostOrderAddresses, const char* format,
                    std::va_list arguments) {
    std::FILE* file = TraceFile();
    if (file == nullptr) {
        return;
    }
    std::string text = Format(format, arguments);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    if (hostOrderAddresses.size() > 0) {
        const char* separator = " (";
        for (std::uint32_t a : hostOrderAddresses) {
            text += separator;
            text += Dotted(a).text;
            separator = ", ";
        }
        text += ')';
    }
    WriteRecord(file, text.data(), text.size(), true);
}

}  // namespace

void StartTraceFile(std::FILE* file) {
    gTraceStart = std::chrono::steady_clock::now();
    gTraceFile.store(file, std::memory_order_release);
}

void SetTraceLinePrefix(const char* prefix) {
    gLinePrefix = prefix;
}

void Trace(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    TraceFormatted({}, format, arguments);
    va_end(arguments);
}

void TraceWithAddresses(std::initializer_list<std::uint32_t> hostOrderAddresses, const char* format,
                        ...) {
    std::va_list arguments;
    va_start(arguments, format);
    TraceFormatted(hostOrderAddresses, format, arguments);
    va_end(arguments);
}

void TraceText(const char* text, int length) {
    if (std::FILE* file = TraceFile(); file != nullptr && length > 0) {
        WriteRecord(file, text, static_cast<std::size_t>(length));
    }
}
