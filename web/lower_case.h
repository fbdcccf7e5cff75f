// ASCII lower-casing, for what HTTP compares without regard to case: header names, codings,
// hexadecimal digits and Digest tokens.
#pragma once

constexpr char LowerCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
