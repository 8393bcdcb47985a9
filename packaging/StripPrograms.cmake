# SPDX-License-Identifier: Apache-2.0
# Run by cpack on its staging folder before it packs: strips the programs as Debian's dh_strip
# does, which also drops the compilers' .comment and .note sections (plain strip keeps them).
find_program(TARNFLOW_STRIP NAMES strip REQUIRED)
file(GLOB programs "${CPACK_TEMPORARY_DIRECTORY}/usr/bin/*")
if(NOT programs)
    message(FATAL_ERROR "no programs under ${CPACK_TEMPORARY_DIRECTORY}/usr/bin to strip")
endif()
foreach(program IN LISTS programs)
    execute_process(COMMAND ${TARNFLOW_STRIP} --remove-section=.comment --remove-section=.note
                            ${program}
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "strip failed on ${program}")
    endif()
endforeach()
