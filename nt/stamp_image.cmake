# Run after the link: stamps the image with the time of the commit its
# sources come from (SOURCE_DATE_EPOCH when set, as reproducible builds
# expect; else the source tree's last commit), then its checksum.
#   cmake -DSTAMPER=... -DIMAGE=... -DSOURCE_DIR=... -P stamp_image.cmake
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(seconds $ENV{SOURCE_DATE_EPOCH})
else()
    execute_process(
        COMMAND git -C ${SOURCE_DIR} log -1 --format=%ct
        OUTPUT_VARIABLE seconds
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE status
        ERROR_QUIET)
    if(NOT status EQUAL 0 OR seconds STREQUAL "")
        message(FATAL_ERROR "stamp_image: ${SOURCE_DIR} is not a git checkout and SOURCE_DATE_EPOCH is not set: "
                            "no commit time to stamp the image with")
    endif()
endif()
execute_process(COMMAND ${STAMPER} ${IMAGE} ${seconds} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "stamp_image: stamping ${IMAGE} failed")
endif()
