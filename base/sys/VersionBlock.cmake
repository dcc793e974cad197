# quillet_version_block(target [DESCRIPTION text]): gives a program or library its version block (the section
# ".qelver" that TQelVersionInfo reads): the project's version as FileVersion a.b.c.d, where d is
# QUILLET_BUILD_NUMBER (0 unless set).
set(QUILLET_BUILD_NUMBER 0 CACHE STRING "fourth part of the version of every deliverable")
function(quillet_version_block target)
  cmake_parse_arguments(V "" "DESCRIPTION" "" ${ARGN})
  get_target_property(out_name ${target} OUTPUT_NAME)
  if(NOT out_name)
    set(out_name ${target})
  endif()
  set(version "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${QUILLET_BUILD_NUMBER}")
  set(text "QELVER1\\n")
  string(APPEND text "CompanyName=Quillet\\nFileDescription=${V_DESCRIPTION}\\nFileVersion=${version}\\n")
  string(APPEND text "InternalName=${out_name}\\nOriginalFilename=${out_name}\\nProductName=Quillet\\n")
  string(APPEND text "ProductVersion=${version}\\n")
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}_version_block.cpp")
  file(CONFIGURE OUTPUT "${file}" CONTENT
    "// Generated: the version block of ${out_name}.\n__attribute__((section(\".qelver\"), used)) static const char kQelVersionBlock[] = \"${text}\";\n")
  target_sources(${target} PRIVATE "${file}")
endfunction()
