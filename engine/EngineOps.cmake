# engine_op_export_names(<variable> <list> <prefix> <macro>...): the export names of the operations in one of the
# engine's operation lists in this folder (SipUaOps.h, RtpOps.h), in the list's order. An entry starts a line
# with one of the macros, "<macro>(<result>, <name>,", and is exported as <prefix><name>. The calling folder is
# configured again when the list changes.
function(engine_op_export_names variable list prefix)
  set(list_file ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${list})
  if(NOT ARGN)
    message(FATAL_ERROR "engine_op_export_names(${list}): no macro given")
  endif()
  string(JOIN "|" macros ${ARGN})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  file(STRINGS ${list_file} lines REGEX "^(${macros})\\(")
  set(names)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^(${macros})\\([^,]+, *([A-Za-z0-9_]+) *,")
      message(FATAL_ERROR "${list_file}: an entry must give its result and name on its first line: ${line}")
    endif()
    list(APPEND names ${prefix}${CMAKE_MATCH_2})
  endforeach()
  # An entry whose macro does not start its line would be declared but not exported (comments do not count).
  file(STRINGS ${list_file} uses REGEX "^[^/]*(${macros})\\(")
  list(LENGTH uses count)
  list(LENGTH names found)
  if(NOT count EQUAL found)
    message(FATAL_ERROR "${list_file}: ${count} entries, ${found} of them at the start of a line")
  endif()
  set(${variable} ${names} PARENT_SCOPE)
endfunction()
