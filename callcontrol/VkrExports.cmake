# vkr_export_names(<variable> BOTH|FULL): the export names of the call-control library's list (VkrExportList.h in
# this folder), in the list's order: with BOTH those that both builds export (the instant-messaging build's), with
# FULL every one. A row starts a line with "VKR_EXPORT(<builds>, <result>, <prefix>, <name>," and is exported as
# <prefix><name>. The calling folder is configured again when the list changes.
function(vkr_export_names variable builds)
  set(list_file ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/VkrExportList.h)
  if(NOT builds MATCHES "^(BOTH|FULL)$")
    message(FATAL_ERROR "vkr_export_names: BOTH or FULL, not \"${builds}\"")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  file(STRINGS ${list_file} lines REGEX "^VKR_EXPORT\\(")
  set(names)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^VKR_EXPORT\\((BOTH|FULL), *[^,]+, *([VP]KR_), *([A-Za-z0-9_]+) *,")
      message(FATAL_ERROR
        "${list_file}: a row must give its builds, result, prefix and name on its first line: ${line}")
    endif()
    if(builds STREQUAL "FULL" OR CMAKE_MATCH_1 STREQUAL "BOTH")
      list(APPEND names ${CMAKE_MATCH_2}${CMAKE_MATCH_3})
    endif()
  endforeach()
  # A row whose macro does not start its line would be declared but not exported (comments do not count).
  file(STRINGS ${list_file} uses REGEX "^[^/]*VKR_EXPORT\\(")
  list(LENGTH uses count)
  list(LENGTH lines found)
  if(NOT count EQUAL found)
    message(FATAL_ERROR "${list_file}: ${count} rows, ${found} of them at the start of a line")
  endif()
  set(${variable} ${names} PARENT_SCOPE)
endfunction()

# vkr_export_map(<file> <name>...): a version script that exports the names and hides everything else.
function(vkr_export_map file)
  set(body "")
  foreach(name IN LISTS ARGN)
    string(APPEND body "    ${name};\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "{\n  global:\n${body}  local:\n    *;\n};\n")
endfunction()
