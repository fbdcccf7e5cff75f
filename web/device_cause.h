// Why the last request to the device came to nothing, kept for the outcome the program reports
// when it ends. Written by the thread that ran the request, read by any thread.
#pragma once

#include <cstdint>
#include <string>

enum class DeviceCause {
    None,                    // the last request got an answer
    NoConnection,            // the connection was refused or timed out
    ConnectionNotAccepted,   // the connection was not accepted within the request's limit
    ConnectionReset,         // the connection broke before any answer came
    ClosedWithoutAnswer,     // the device closed the connection without answering
    PasswordRefused,         // the device refused the user name and password
    AlgorithmNotAnswerable,  // the device offered only a Digest algorithm other than MD5
    MalformedAnswer,         // the answer's chunked body was malformed or cut short
    NoStatusPage,            // the device answered, but not with its status page
};

void NoteDeviceCause(DeviceCause cause);
DeviceCause LastDeviceCause();

// A short description of the cause, such as "the device refused the password".
const char* DeviceCauseText(DeviceCause cause);
// The same, naming the limit of a connection not accepted (`connectLimitMs`).
std::string DeviceCauseText(DeviceCause cause, std::uint32_t connectLimitMs);
