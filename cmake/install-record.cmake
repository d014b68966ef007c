# Run by `cmake --install` twice: with KOVREL_STEP "before" ahead of the
# files, to see which of the folders they go in are missing, and "after" to
# write KOVREL_RECORD: the prefix, the files (KOVREL_INSTALLED, relative to
# the prefix) and the folders this install made, added to those an earlier
# install into the same prefix made. An install into a staging folder
# (DESTDIR, as cpack makes one for the package) is no install of the user's
# and is not recorded.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
set(kovrel_record_prefix "${CMAKE_INSTALL_PREFIX}")

if(KOVREL_STEP STREQUAL "before")
  # Every folder between the prefix and a file, the prefix itself as ".".
  set(kovrel_folders .)
  foreach(file IN LISTS KOVREL_INSTALLED)
    get_filename_component(dir "${file}" DIRECTORY)
    while(NOT dir STREQUAL "")
      list(APPEND kovrel_folders "${dir}")
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
  endforeach()
  set(KOVREL_MADE_FOLDERS "")
  foreach(dir IN LISTS kovrel_folders)
    if(NOT IS_DIRECTORY "${kovrel_record_prefix}/${dir}")
      list(APPEND KOVREL_MADE_FOLDERS "${dir}")
    endif()
  endforeach()
  return()
endif()

set(kovrel_made ${KOVREL_MADE_FOLDERS})
if(EXISTS "${KOVREL_RECORD}")
  set(kovrel_earlier_made "")
  include("${KOVREL_RECORD}")
  if(kovrel_prefix STREQUAL kovrel_record_prefix)
    list(APPEND kovrel_made ${kovrel_earlier_made})
  endif()
endif()
list(REMOVE_DUPLICATES kovrel_made)
file(WRITE "${KOVREL_RECORD}"
  "# What the last `cmake --install` into a prefix put there, for the uninstall target.\n"
  "set(kovrel_prefix [=======[${kovrel_record_prefix}]=======])\n"
  "set(kovrel_files [[${KOVREL_INSTALLED}]])\n"
  "set(kovrel_earlier_made [[${kovrel_made}]])\n")
