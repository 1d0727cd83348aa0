# Libraries of the hosted build, all from Debian's packages (scripts/setup.sh).
find_package(Threads REQUIRED)

if(ORVANE_GTEST_FROM_SOURCE)
    # Debian ships GoogleTest's sources; a -m32 build compiles them itself.
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gmock ALIAS gmock)
else()
    find_package(GTest REQUIRED)
endif()
include(GoogleTest)

find_package(CLI11 CONFIG REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
if(ORVANE_BENCHMARKS)
    find_package(benchmark REQUIRED)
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
