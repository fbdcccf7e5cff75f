#!/usr/bin/env bash
# The build refuses images the utility cannot serve: shorter than the 128-byte header, longer
# than one TFTP transfer carries, or with a version text not terminated inside the header. The
# check itself is tried on each kind of image and on the limits; then a scratch configuration of
# the project with a bad Target image and one with a bad Transition image must stop, naming the
# file and the rule.
#
#   image_guards_test.sh SOURCE_DIR CMAKE WORK_DIR
set -uo pipefail
source_dir=$1
cmake=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
status=0

# image FILE SIZE VERSION_BYTES: a header of zeros with VERSION_BYTES at offset 92, then zeros
# up to SIZE bytes (sparse where the file system allows).
image() {
    local file=$1 size=$2 version=$3
    : >"$file"
    if [ "$size" -ge 128 ]; then
        head -c 92 /dev/zero >"$file"
        printf '%s' "$version" >>"$file"
    fi
    truncate -s "$size" "$file"
}

image "$work/short.bin" 19 ""
image "$work/header-only.bin" 128 "1.0"
image "$work/longest.bin" 33553919 "1.0"
image "$work/too-long.bin" 33553920 "1.0"
image "$work/unterminated.bin" 4096 "$(printf 'v%.0s' $(seq 36))"
image "$work/last-byte-nul.bin" 4096 "$(printf 'v%.0s' $(seq 35))"

# CMake wraps its messages: compare them as one line with single blanks.
flat() {
    printf '%s' "$1" | tr -s ' \n' '  '
}

# check FILE EXPECTED: runs the check; EXPECTED is "ok" or a text the failure must contain.
check() {
    local file=$1 expected=$2 output
    output=$("$cmake" -DIMAGE="$file" -DROLE=Target -P "$source_dir/cmake/CheckFirmwareImage.cmake" 2>&1)
    local result=$?
    output=$(flat "$output")
    if [ "$expected" = ok ]; then
        if [ $result -ne 0 ]; then
            echo "FAIL: $file refused: $output" >&2
            status=1
        fi
        return
    fi
    if [ $result -eq 0 ] || [[ $output != *"Target image $file: "*"$expected"* ]]; then
        echo "FAIL: $file: expected a refusal with \"$expected\", got ($result): $output" >&2
        status=1
    fi
}

check "$work/header-only.bin" ok
check "$work/longest.bin" ok
check "$work/last-byte-nul.bin" ok
check "$work/short.bin" "19 bytes long, shorter than the 128-byte image header"
check "$work/too-long.bin" "33553920 bytes long, longer than 33553919 bytes"
check "$work/unterminated.bin" "version text at offset 92 is not terminated"
check "$work/absent.bin" "there is no such file"

# configure VARIABLE FILE EXPECTED: a scratch configuration must stop with the message.
configure() {
    local variable=$1 file=$2 expected=$3 output
    output=$("$cmake" -S "$source_dir" -B "$work/build-$variable" -DZEB_TESTS=OFF \
        -DZEB_TARGET_IMAGE="$work/header-only.bin" -D"$variable=$file" 2>&1)
    local result=$?
    output=$(flat "$output")
    if [ $result -eq 0 ] || [[ $output != *"$expected"* ]]; then
        echo "FAIL: configuring with $variable=$file: expected \"$expected\", got ($result):" >&2
        printf '%s\n' "${output: -1500}" >&2
        status=1
    fi
}

configure ZEB_TARGET_IMAGE "$work/short.bin" \
    "ZEB_TARGET_IMAGE: the Target image $work/short.bin: it is 19 bytes long"
configure ZEB_TRANSITION_IMAGE "$work/unterminated.bin" \
    "ZEB_TRANSITION_IMAGE: the Transition image $work/unterminated.bin: its version text"

[ $status -eq 0 ] && echo "every guard refused its image, and the limits passed"
rm -rf "$work"
exit $status
