# Libraries of the hosted build, all from Debian's packages (scripts/setup.sh).
find_package(Threads REQUIRED)

if(ORVANE_GTEST_FROM_SOURCE)
    # Debian ships GoogleTest's sources; a -m32 build compiles them itself.
    # Its own CMake files already name the targets GTest::gtest and so on.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
    find_package(GTest REQUIRED)
endif()
include(GoogleTest)

find_package(CLI11 CONFIG REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
# orvane_fmt: fmt as every hosted target links it. The 64-bit builds use
# Debian's compiled library: the header-only form compiles all of fmt again in
# every source that formats, several seconds each. Debian's fmt is built for
# the 64-bit host only and its package file refuses a 32-bit build, so the
# 32-bit build takes the header-only form from the headers.
add_library(orvane_fmt INTERFACE)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    find_path(ORVANE_FMT_INCLUDE_DIR fmt/format.h REQUIRED)
    target_compile_definitions(orvane_fmt INTERFACE FMT_HEADER_ONLY=1)
    target_include_directories(orvane_fmt SYSTEM INTERFACE ${ORVANE_FMT_INCLUDE_DIR})
else()
    find_package(fmt REQUIRED)
    target_link_libraries(orvane_fmt INTERFACE fmt::fmt)
endif()
if(ORVANE_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()
# Unicorn, for the image runner: Debian ships it for the 64-bit host only.
set(ORVANE_IMAGE_RUNNER OFF)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(unicorn REQUIRED IMPORTED_TARGET unicorn>=2)
    set(ORVANE_IMAGE_RUNNER ON)
endif()

# Run a test program once for each interface generation of the driver.
# Usage: orvane_driver_test(NAME sources... LIBS libs...)
function(orvane_driver_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    foreach(generation current earlier)
        add_executable(${name}_${generation} ${ARG_SOURCES})
        target_link_libraries(${name}_${generation} PRIVATE orvane_driver_${generation} ${ARG_LIBS}
                              GTest::gtest GTest::gmock GTest::gtest_main)
        gtest_discover_tests(${name}_${generation} TEST_PREFIX "${generation}." DISCOVERY_TIMEOUT 60)
    endforeach()
endfunction()
