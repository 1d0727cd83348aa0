# The linker's own script for the image, less the constructor and destructor
# list markers it puts in .text (four words, -1 and 0 around each list): the
# system's loader runs no such list of a driver's, and the image has no C
# runtime that would. In their place the link fails if a constructor or
# destructor ever appears, since nothing would run it.
#   orvane_linker_script(LINKER OUTPUT)
function(orvane_linker_script linker output)
    execute_process(COMMAND ${linker} --verbose OUTPUT_VARIABLE verbose RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${linker} --verbose failed: no default linker script to start from")
    endif()
    set(rule "==================================================")
    string(FIND "${verbose}" "${rule}" first)
    string(FIND "${verbose}" "${rule}" last REVERSE)
    if(first EQUAL -1 OR last EQUAL first)
        message(FATAL_ERROR "${linker} --verbose printed no default linker script")
    endif()
    string(LENGTH "${rule}" rule_length)
    math(EXPR start "${first} + ${rule_length}")
    math(EXPR length "${last} - ${start}")
    string(SUBSTRING "${verbose}" ${start} ${length} script)

    set(lists_begin "___CTOR_LIST__ = .;")
    set(lists_end "KEEP (*(SORT_NONE(.fini)))")
    string(FIND "${script}" "${lists_begin}" begin)
    string(FIND "${script}" "${lists_end}" end)
    if(begin EQUAL -1 OR end EQUAL -1 OR end LESS begin)
        message(FATAL_ERROR "${linker}'s default script has no constructor lists where expected; "
                            "nt/linker_script.cmake must learn its new shape")
    endif()
    string(SUBSTRING "${script}" 0 ${begin} head)
    string(SUBSTRING "${script}" ${end} -1 tail)
    set(instead [=[orvane_no_lists = .;
       KEEP(*(.ctors)) KEEP(*(.ctor)) KEEP(*(SORT_BY_NAME(.ctors.*)))
       KEEP(*(.dtors)) KEEP(*(.dtor)) KEEP(*(SORT_BY_NAME(.dtors.*)))
       ASSERT(. == orvane_no_lists, "orvane.sys has a constructor or destructor, which no loader runs for a driver");
       ]=])
    file(WRITE ${output} "${head}${instead}${tail}")
endfunction()
