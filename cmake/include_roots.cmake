# Each library under src/ offers the targets that link it only its own
# headers, under its folder's name ("runtime/app.h"), from an include root of
# its own in the build folder. A header of a library a target does not link,
# above all one of a higher layer, is not found there, so an include that
# points the wrong way does not compile. A source still includes the headers
# of its own folder by their bare names; a header that another library of the
# same folder offers is included by its full name ("runtime/scenes.h" in the
# window side's headers), as it is found only in that library's root.
#
#   velmora_include_root(TARGET [HEADERS header.h...])
#
# The headers offered are those of the target's sources (foo.h for foo.cpp
# and for a platform's foo_linux.cpp, foo_none.cpp, …), the headers among
# its sources, and HEADERS. Call it once the target has all its sources.
function(velmora_include_root target)
  cmake_parse_arguments(ARG "" "" "HEADERS" ${ARGN})
  get_filename_component(folder_name ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  get_target_property(sources ${target} SOURCES)
  set(headers ${ARG_HEADERS})
  foreach(source IN LISTS sources)
    get_filename_component(source_folder ${source} DIRECTORY)
    if(source_folder AND NOT source_folder STREQUAL CMAKE_CURRENT_SOURCE_DIR)
      continue()
    endif()
    get_filename_component(name ${source} NAME)
    if(name MATCHES "\\.h$")
      list(APPEND headers ${name})
      continue()
    endif()
    get_filename_component(stem ${source} NAME_WE)
    string(REGEX REPLACE "_(linux|windows|macos|none|other)$" "" stem ${stem})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${stem}.h)
      list(APPEND headers ${stem}.h)
    endif()
  endforeach()
  list(REMOVE_DUPLICATES headers)
  set(root ${CMAKE_BINARY_DIR}/include_roots/${target})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder_name})
  foreach(header IN LISTS headers)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "${target}: no header ${header} in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${root}/${folder_name}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
