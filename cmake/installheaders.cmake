# Run by `cmake --install`: copies the public headers under include/vxogc/, their includes of
# one another written as <vxogc/...> so that only include/ goes on a host's include path and
# the folder names vx/ and ogc/ cannot meet another library's.
#   VX_SOURCE_DIR, VX_HEADERS (paths relative to it), VX_DEST (include/vxogc of the prefix)
foreach(h IN LISTS VX_HEADERS)
  file(READ ${VX_SOURCE_DIR}/${h} text)
  string(REGEX REPLACE "#include \"((vx|ogc)/[^\"]+)\"" "#include <vxogc/\\1>" text "${text}")
  get_filename_component(dir ${VX_DEST}/${h} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  set(target ${VX_DEST}/${h})
  # Unchanged files keep their time stamps, so a host's build does not rebuild everything.
  if(EXISTS ${target})
    file(READ ${target} old)
    if(old STREQUAL text)
      message(STATUS "Up-to-date: ${target}")
      continue()
    endif()
  endif()
  message(STATUS "Installing: ${target}")
  file(WRITE ${target} "${text}")
endforeach()
