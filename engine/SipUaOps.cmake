# sip_ua_export_names(<variable>): the export names of the SIP user agent's operations, read from their one list
# (SipUaOps.h: an entry starts a line with "SIP_UA_OP(<result>, <name>,"), in the list's order. The calling
# folder is configured again when the list changes.
function(sip_ua_export_names variable)
  set(list_file ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/SipUaOps.h)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  file(STRINGS ${list_file} lines REGEX "^SIP_UA_OP\\(")
  set(names)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^SIP_UA_OP\\([^,]+, *([A-Za-z0-9_]+) *,")
      message(FATAL_ERROR "${list_file}: an entry must give its result and name on its first line: ${line}")
    endif()
    list(APPEND names _SIP_UA_${CMAKE_MATCH_1})
  endforeach()
  # An entry whose macro does not start its line would be declared but not exported (comments do not count).
  file(STRINGS ${list_file} uses REGEX "^[^/]*SIP_UA_OP\\(")
  list(LENGTH uses count)
  list(LENGTH names found)
  if(NOT count EQUAL found)
    message(FATAL_ERROR "${list_file}: ${count} entries, ${found} of them at the start of a line")
  endif()
  set(${variable} ${names} PARENT_SCOPE)
endfunction()
