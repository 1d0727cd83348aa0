# The driver's own sources: freestanding C++, the same for every build.
file(GLOB ORVANE_DRIVER_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_LIST_DIR}/../frame/*.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../link/*.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../controller/*.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../engine/*.cpp)

# Freestanding discipline for driver code in every build: no exceptions, no
# RTTI, no runtime, warnings are errors.
set(ORVANE_DRIVER_FLAGS
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    -Werror -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-asynchronous-unwind-tables
    -fno-unwind-tables)
