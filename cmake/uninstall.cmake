# `cmake --build build --target uninstall`: removes the files the last
# `cmake --install` from this build folder put in its prefix, then the
# folders the installs made there, deepest first, once they are empty.
# Nothing outside the prefix is touched.
#
# usage: cmake -DRECORD=build/kovrel-install-record.cmake -P cmake/uninstall.cmake
if(NOT EXISTS "${RECORD}")
  message(FATAL_ERROR "Nothing to uninstall: nothing was installed into a prefix from this build folder")
endif()
include("${RECORD}")

foreach(file IN LISTS kovrel_files)
  set(path "${kovrel_prefix}/${file}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  endif()
endforeach()

# Deepest first: a folder sorts after its parent, and the prefix (".") first.
list(SORT kovrel_earlier_made)
list(REVERSE kovrel_earlier_made)
foreach(dir IN LISTS kovrel_earlier_made)
  if(dir STREQUAL ".")
    set(path "${kovrel_prefix}")
  else()
    set(path "${kovrel_prefix}/${dir}")
  endif()
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}" AND NOT CMAKE_HOST_WIN32)
    # rmdir removes a folder only when it is empty.
    execute_process(COMMAND rmdir -- "${path}" RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
    if(failed EQUAL 0)
      message(STATUS "Removing folder ${path}")
    endif()
  endif()
endforeach()
file(REMOVE "${RECORD}")
