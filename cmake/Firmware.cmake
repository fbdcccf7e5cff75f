# Firmware images: the project's image maker, the default images, and embedding images into an
# executable as resources 112 (Target) and 319 (Transition).

set(ZEB_DEFAULT_IMAGE_SIZE 759100)
set(ZEB_DEFAULT_IMAGE_TAG "KoRvAnE FiRmWaRe")
set(ZEB_DEFAULT_IMAGE_VERSION "3.1.24.0710")

include(${CMAKE_CURRENT_LIST_DIR}/CheckFirmwareImage.cmake)

set(ZEB_FIRMWARE_DIR "${CMAKE_BINARY_DIR}/firmware")
file(MAKE_DIRECTORY "${ZEB_FIRMWARE_DIR}")

# The image maker runs on the build machine. A cross build compiles it with the host compiler
# while configuring; a native build builds it as a normal target.
if(CMAKE_CROSSCOMPILING)
    find_program(ZEB_HOST_CXX NAMES g++ c++ clang++ REQUIRED)
    set(ZEB_MKIMAGE "${CMAKE_BINARY_DIR}/host/zebmkimage")
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/host")
    execute_process(
        COMMAND "${ZEB_HOST_CXX}" -std=c++20 -O2 -I "${CMAKE_SOURCE_DIR}" -o "${ZEB_MKIMAGE}"
                "${CMAKE_SOURCE_DIR}/resources/make_firmware_image.cpp"
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "could not build the image maker with ${ZEB_HOST_CXX}")
    endif()
    set(ZEB_MKIMAGE_DEPENDS "")
else()
    add_executable(zebmkimage resources/make_firmware_image.cpp)
    target_include_directories(zebmkimage PRIVATE ${CMAKE_SOURCE_DIR})
    set(ZEB_MKIMAGE $<TARGET_FILE:zebmkimage>)
    set(ZEB_MKIMAGE_DEPENDS zebmkimage)
endif()

# zeb_make_image(<output file> TAG <tag> VERSION <version> SIZE <bytes> [SEED <n>])
# Adds a build step that writes a deterministic test image.
function(zeb_make_image output)
    cmake_parse_arguments(ARG "" "TAG;VERSION;SIZE;SEED" "" ${ARGN})
    if(NOT ARG_SEED)
        set(ARG_SEED 1)
    endif()
    # The version is known before the image exists (the Windows version resource names it).
    set_property(GLOBAL PROPERTY "ZEB_IMAGE_VERSION ${output}" "${ARG_VERSION}")
    add_custom_command(
        OUTPUT "${output}"
        COMMAND ${ZEB_MKIMAGE} --tag "${ARG_TAG}" --version "${ARG_VERSION}"
                --size ${ARG_SIZE} --seed ${ARG_SEED} --output "${output}"
        DEPENDS ${ZEB_MKIMAGE_DEPENDS}
        COMMENT "Making firmware image ${output}"
        VERBATIM)
endfunction()

# zeb_known_image_version(<file> <out var>): the version text of an image made by the build or
# given as a file; the file is then read again whenever it changes.
function(zeb_known_image_version image out)
    get_property(version GLOBAL PROPERTY "ZEB_IMAGE_VERSION ${image}")
    if(NOT DEFINED version OR version STREQUAL "")
        zeb_image_version("${image}" version)
        set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                     "${image}")
    endif()
    set(${out} "${version}" PARENT_SCOPE)
endfunction()

# zeb_default_images(<target var> <transition var>): the images the build options choose,
# checked at once. Without ZEB_TARGET_IMAGE the project's default image is made at build time.
function(zeb_default_images target_var transition_var)
    if(ZEB_TRANSITION_IMAGE)
        zeb_check_image("${ZEB_TRANSITION_IMAGE}" "ZEB_TRANSITION_IMAGE: the Transition")
    endif()
    if(ZEB_TARGET_IMAGE)
        zeb_check_image("${ZEB_TARGET_IMAGE}" "ZEB_TARGET_IMAGE: the Target")
        set(target "${ZEB_TARGET_IMAGE}")
    else()
        set(target "${ZEB_FIRMWARE_DIR}/target.bin")
        zeb_make_image("${target}" TAG "${ZEB_DEFAULT_IMAGE_TAG}"
                       VERSION "${ZEB_DEFAULT_IMAGE_VERSION}" SIZE ${ZEB_DEFAULT_IMAGE_SIZE})
    endif()
    set(${target_var} "${target}" PARENT_SCOPE)
    set(${transition_var} "${ZEB_TRANSITION_IMAGE}" PARENT_SCOPE)
endfunction()

# zeb_add_firmware_resources(<name> TARGET <image> [TRANSITION <image>])
# An object library that embeds the images and fixes the starting stage: Target for a
# single-stage build, Transition when a Transition image is given.
function(zeb_add_firmware_resources name)
    cmake_parse_arguments(ARG "" "TARGET;TRANSITION" "" ${ARGN})
    if(ARG_TRANSITION)
        set(ZEB_INITIAL_STAGE 0)
        set(ZEB_HAS_TRANSITION 1)
    else()
        set(ZEB_INITIAL_STAGE 1)
        set(ZEB_HAS_TRANSITION 0)
    endif()
    set(ZEB_RESOURCE_NAME ${name})
    set(ZEB_TARGET_PATH "${ARG_TARGET}")
    set(ZEB_TRANSITION_PATH "${ARG_TRANSITION}")
    set(ZEB_TRANSITION_ASM "")
    if(ARG_TRANSITION)
        string(CONCAT ZEB_TRANSITION_ASM
            "zebfw_${name}_transition_begin:\n"
            "    .incbin \"${ARG_TRANSITION}\"\n"
            "zebfw_${name}_transition_end:")
    endif()
    set(source "${CMAKE_BINARY_DIR}/generated/${name}.cpp")
    set(images "${ARG_TARGET}")
    if(ARG_TRANSITION)
        list(APPEND images "${ARG_TRANSITION}")
    endif()
    if(WIN32)
        # Windows carries the images as resources of type "ZEB_FIRMWARE" beside the two icons;
        # the generated source only fixes the starting stage.
        configure_file("${CMAKE_SOURCE_DIR}/resources/firmware_win32.cpp.in" "${source}" @ONLY)
        set(ZEB_ADAPTER_ICON "${CMAKE_SOURCE_DIR}/resources/icons/adapter.ico")
        set(ZEB_TELEPHONE_ICON "${CMAKE_SOURCE_DIR}/resources/icons/telephone.ico")
        set(ZEB_TRANSITION_RC "")
        set(ZEB_TRANSITION_NOTE "")
        if(ARG_TRANSITION)
            set(ZEB_TRANSITION_RC "ZEB_TRANSITION_IMAGE_ID ZEB_FIRMWARE_TYPE \"${ARG_TRANSITION}\"")
            zeb_known_image_version("${ARG_TRANSITION}" transition_version)
            set(ZEB_TRANSITION_NOTE ", by way of version ${transition_version}")
        endif()
        # The version resource: the utility's version, and the firmware it installs (a quote in
        # a resource string is written twice).
        zeb_known_image_version("${ARG_TARGET}" ZEB_TARGET_VERSION)
        string(REPLACE "\"" "\"\"" ZEB_TARGET_VERSION "${ZEB_TARGET_VERSION}")
        string(REPLACE "\"" "\"\"" ZEB_TRANSITION_NOTE "${ZEB_TRANSITION_NOTE}")
        set(ZEB_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0")
        set(script "${CMAKE_BINARY_DIR}/generated/${name}.rc")
        configure_file("${CMAKE_SOURCE_DIR}/resources/zebupgrade.rc.in" "${script}" @ONLY)
        set_source_files_properties("${script}" PROPERTIES OBJECT_DEPENDS
            "${images};${ZEB_ADAPTER_ICON};${ZEB_TELEPHONE_ICON}")
        add_library(${name} OBJECT "${source}" "${script}")
    else()
        configure_file("${CMAKE_SOURCE_DIR}/resources/firmware_posix.cpp.in" "${source}" @ONLY)
        set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${images}")
        add_library(${name} OBJECT "${source}")
    endif()
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    # Every build checks the images again, as they are then (a default image is made at build
    # time, and a given one may have changed since the configuration).
    set(checks "")
    foreach(role IN ITEMS Target Transition)
        string(TOUPPER "${role}" upper)
        if(ARG_${upper})
            set(check "${CMAKE_BINARY_DIR}/generated/${name}-${role}.checked")
            add_custom_command(
                OUTPUT "${check}"
                COMMAND ${CMAKE_COMMAND} -DIMAGE=${ARG_${upper}} -DROLE=${role}
                        -P ${CMAKE_SOURCE_DIR}/cmake/CheckFirmwareImage.cmake
                COMMAND ${CMAKE_COMMAND} -E touch "${check}"
                DEPENDS "${ARG_${upper}}" ${CMAKE_SOURCE_DIR}/cmake/CheckFirmwareImage.cmake
                COMMENT "Checking the ${role} image ${ARG_${upper}}"
                VERBATIM)
            list(APPEND checks "${check}")
        endif()
    endforeach()
    add_custom_target(${name}_images DEPENDS ${images} ${checks})
    add_dependencies(${name} ${name}_images)
    set_property(TARGET ${name} PROPERTY ZEB_IMAGES "${images}")
endfunction()
