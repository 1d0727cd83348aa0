# cmake -DSOURCES=a.cpp;b.cpp -P check_generation_independent.cmake
#
# Fails when a source that the hosted build compiles once for both interface
# generations, or a header of the driver or the tests, names what the
# generation picks: the setting itself or the registration and configuration
# records under their generation-chosen names. Such a source belongs among a
# program's GENERATION_SOURCES (cmake/dependencies.cmake) or the driver's
# ORVANE_DRIVER_GENERATION_SOURCES (cmake/driver_sources.cmake). The records'
# own names (..._CURRENT, ..._EARLIER) say their layout and are fine.
cmake_minimum_required(VERSION 3.25)
get_filename_component(root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
file(GLOB_RECURSE headers ${root}/frame/*.h ${root}/link/*.h ${root}/controller/*.h
     ${root}/engine/*.h ${root}/tests/*.h)
set(generation_chosen
    "ORVANE_EARLIER_INTERFACE|(^|[^A-Za-z0-9_])P?(HW_INITIALIZATION_DATA|PORT_CONFIGURATION_INFORMATION)([^A-Za-z0-9_]|$)")
set(offenders "")
foreach(file ${SOURCES} ${headers})
    file(STRINGS ${file} lines REGEX "${generation_chosen}")
    if(lines)
        string(REGEX MATCH "[^;]*${generation_chosen}[^;]*" line "${lines}")
        string(STRIP "${line}" line)
        string(APPEND offenders "\n  ${file}: ${line}")
    endif()
endforeach()
if(offenders)
    message(FATAL_ERROR "compiled once for both generations, but names what the generation picks:${offenders}")
endif()
list(LENGTH SOURCES count)
message(STATUS "${count} sources compiled once for both generations name nothing the generation picks")
