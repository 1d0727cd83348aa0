# Libraries of the hosted build, all from Debian's packages (scripts/setup.sh).
find_package(Threads REQUIRED)

if(NOT ORVANE_TESTS)
    # No test program in this tree, so no GoogleTest to find.
elseif(ORVANE_GTEST_FROM_SOURCE)
    # Debian ships GoogleTest's sources; a -m32 build compiles them itself.
    # Its own CMake files already name the targets GTest::gtest and so on.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    include(GoogleTest)
else()
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()

find_package(CLI11 CONFIG REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
# orvane_fmt: fmt as every hosted target links it, compiled once per tree.
# The 64-bit builds use Debian's compiled library. Debian's fmt is built for
# the 64-bit host only and its package file refuses a 32-bit build, so the
# 32-bit build compiles fmt's definitions from the headers into a library of
# its own (cmake/fmt_compiled_once.cpp); the header-only form would compile
# all of fmt again in every source that formats, several seconds each.
add_library(orvane_fmt INTERFACE)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    find_path(ORVANE_FMT_INCLUDE_DIR fmt/format.h REQUIRED)
    add_library(orvane_fmt_compiled STATIC ${CMAKE_CURRENT_LIST_DIR}/fmt_compiled_once.cpp)
    target_include_directories(orvane_fmt_compiled SYSTEM PUBLIC ${ORVANE_FMT_INCLUDE_DIR})
    target_link_libraries(orvane_fmt INTERFACE orvane_fmt_compiled)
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
    pkg_check_modules(unicorn REQUIRED IMPORTED_TARGET unicorn>=2.1)
    set(ORVANE_IMAGE_RUNNER ON)
endif()
# libedit, for editing and recalling the lines of a script typed at a
# terminal: Debian ships it for the 64-bit host only, so the 32-bit build
# reads typed lines as the terminal gives them.
set(ORVANE_LINE_EDITING OFF)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    pkg_check_modules(libedit REQUIRED IMPORTED_TARGET libedit)
    set(ORVANE_LINE_EDITING ON)
endif()

# Test programs of the driver. SOURCES are compiled once, with the
# generation left unchosen; GENERATION_SOURCES (the ones that build on the
# registration and configuration records, or test by generation) once per
# generation. Every source compiled once is listed for the
# build.generation_independent test (tests/CMakeLists.txt).
function(orvane_list_generation_independent)
    foreach(source ${ARGN})
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        set_property(GLOBAL APPEND PROPERTY ORVANE_GENERATION_INDEPENDENT_SOURCES ${path})
    endforeach()
endfunction()

# orvane_driver_test(NAME SOURCES... [GENERATION_SOURCES...] LIBS...): a
# program that reaches the generation's registration or discovery, built and
# run once per interface generation.
function(orvane_driver_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;GENERATION_SOURCES;LIBS" ${ARGN})
    set(libs ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    set(shared_objects)
    if(ARG_SOURCES)
        add_library(${name}_objects OBJECT ${ARG_SOURCES})
        target_link_libraries(${name}_objects PRIVATE orvane_driver_shared ${libs})
        target_compile_options(${name}_objects PRIVATE ${ORVANE_TEST_SOURCE_FLAGS})
        orvane_list_generation_independent(${ARG_SOURCES})
        set(shared_objects $<TARGET_OBJECTS:${name}_objects>)
    endif()
    foreach(generation current earlier)
        add_executable(${name}_${generation} ${shared_objects} ${ARG_GENERATION_SOURCES})
        target_link_libraries(${name}_${generation} PRIVATE orvane_driver_${generation} ${libs})
        gtest_discover_tests(${name}_${generation} TEST_PREFIX "${generation}." DISCOVERY_TIMEOUT 60)
    endforeach()
endfunction()

# orvane_shared_driver_test(NAME SOURCES... LIBS...): a program on the part of
# the driver that both generations share, built and run once. It links no
# generation's routines, so a test that reaches them does not link.
function(orvane_shared_driver_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE orvane_driver_shared ${ARG_LIBS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    orvane_list_generation_independent(${ARG_SOURCES})
    gtest_discover_tests(${name} TEST_PREFIX "shared." DISCOVERY_TIMEOUT 60)
endfunction()
