# The rules every image the utility carries must keep: at least the 128-byte header, a version
# text that ends inside the header, and no more bytes than one TFTP transfer can carry (65,535
# blocks of 512 bytes, the last one short). The header layout and the block size are read from
# the sources that define them.
#
# Included by Firmware.cmake, which checks the images when configuring and when building; the
# build runs it as a script:
#   cmake -DIMAGE=<file> -DROLE=<Target|Transition> -P cmake/CheckFirmwareImage.cmake

set(ZEB_IMAGE_RULES_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/..")

# zeb_source_constant(<out var> <source file> <name>): the integer value of `inline constexpr int
# <name> = <value>;` in a source file of the project.
function(zeb_source_constant out source name)
    file(STRINGS "${ZEB_IMAGE_RULES_SOURCE_DIR}/${source}" lines
         REGEX "constexpr int ${name} = [0-9]+;")
    if(NOT lines MATCHES "${name} = ([0-9]+)")
        message(FATAL_ERROR "${source} does not define ${name}")
    endif()
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

zeb_source_constant(ZEB_IMAGE_HEADER_SIZE resources/image_header.h kImageHeaderSize)
zeb_source_constant(ZEB_IMAGE_VERSION_OFFSET resources/image_header.h kImageVersionOffset)
zeb_source_constant(ZEB_TFTP_BLOCK_SIZE tftp/tftp_packets.h kTftpBlockSize)
math(EXPR ZEB_IMAGE_MAX_SIZE "65535 * ${ZEB_TFTP_BLOCK_SIZE} - 1")

# zeb_image_problem(<file> <out var>): empty when the image keeps the rules, else the rule it
# breaks.
function(zeb_image_problem image out)
    set(problem "")
    if(NOT EXISTS "${image}" OR IS_DIRECTORY "${image}")
        set(problem "there is no such file")
    else()
        file(SIZE "${image}" size)
        if(size LESS ZEB_IMAGE_HEADER_SIZE)
            set(problem "it is ${size} bytes long, shorter than the "
                        "${ZEB_IMAGE_HEADER_SIZE}-byte image header")
        elseif(size GREATER ZEB_IMAGE_MAX_SIZE)
            set(problem "it is ${size} bytes long, longer than ${ZEB_IMAGE_MAX_SIZE} bytes, the "
                        "most one TFTP transfer of 65535 blocks of ${ZEB_TFTP_BLOCK_SIZE} bytes "
                        "can carry")
        else()
            math(EXPR length "${ZEB_IMAGE_HEADER_SIZE} - ${ZEB_IMAGE_VERSION_OFFSET}")
            file(READ "${image}" version OFFSET ${ZEB_IMAGE_VERSION_OFFSET} LIMIT ${length} HEX)
            set(terminated FALSE)
            math(EXPR last "${length} - 1")
            foreach(i RANGE 0 ${last})
                math(EXPR at "${i} * 2")
                string(SUBSTRING "${version}" ${at} 2 byte)
                if(byte STREQUAL "00")
                    set(terminated TRUE)
                    break()
                endif()
            endforeach()
            if(NOT terminated)
                set(problem "its version text at offset ${ZEB_IMAGE_VERSION_OFFSET} is not "
                            "terminated by a NUL inside the ${ZEB_IMAGE_HEADER_SIZE}-byte header")
            endif()
        endif()
    endif()
    string(CONCAT problem ${problem})
    set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# zeb_image_version(<file> <out var>): the version text of an image that keeps the rules.
function(zeb_image_version image out)
    math(EXPR length "${ZEB_IMAGE_HEADER_SIZE} - ${ZEB_IMAGE_VERSION_OFFSET}")
    file(READ "${image}" bytes OFFSET ${ZEB_IMAGE_VERSION_OFFSET} LIMIT ${length} HEX)
    set(text "")
    math(EXPR last "${length} - 1")
    foreach(i RANGE 0 ${last})
        math(EXPR at "${i} * 2")
        string(SUBSTRING "${bytes}" ${at} 2 byte)
        if(byte STREQUAL "00")
            break()
        endif()
        math(EXPR code "0x${byte}")
        string(ASCII ${code} character)
        string(APPEND text "${character}")
    endforeach()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# zeb_check_image(<file> <role>): stops with a message naming the file and the broken rule.
function(zeb_check_image image role)
    zeb_image_problem("${image}" problem)
    if(problem)
        message(FATAL_ERROR "${role} image ${image}: ${problem}")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED IMAGE)
    zeb_check_image("${IMAGE}" "${ROLE}")
endif()
