# The driver's own sources: freestanding C++, the same for every build.
file(GLOB ORVANE_DRIVER_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_LIST_DIR}/../frame/*.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../link/*.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../controller/*.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../engine/*.cpp)

# The sources that build on the registration and configuration records,
# whose layout the interface generation picks (platform/port_driver.h). The
# hosted build compiles them once per generation and every other driver
# source once for both.
set(ORVANE_DRIVER_GENERATION_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../frame/driver_entry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../frame/find_adapter.cpp)
set(ORVANE_DRIVER_SHARED_SOURCES ${ORVANE_DRIVER_SOURCES})
list(REMOVE_ITEM ORVANE_DRIVER_SHARED_SOURCES ${ORVANE_DRIVER_GENERATION_SOURCES})

# Freestanding discipline for driver code in every build: no exceptions, no
# RTTI, no runtime, warnings are errors.
set(ORVANE_DRIVER_FLAGS
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    -Werror -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-asynchronous-unwind-tables
    -fno-unwind-tables)
