# orvyne_keep_debug_beside(<target>)
#
# After <target> links, moves its debug information into <file>.debug beside
# it and strips the file, leaving a debug link that debuggers follow. What
# users download and deploy is then a tenth of the size, and a crash can
# still be read against the build's .debug file. -DORVYNE_STRIP=OFF keeps
# the debug information in the executables.
option(ORVYNE_STRIP "Strip the executables, keeping their debug information beside them" ON)

function(orvyne_keep_debug_beside target)
  # A sanitizer build keeps its symbols where the reports look for them.
  if(NOT ORVYNE_STRIP OR ORVYNE_SANITIZE OR NOT CMAKE_OBJCOPY)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
