# The project's version, as the rest of the build needs it.
#
# STRATUS_SOVERSION: the ABI version of the shared libraries. While the major version is 0
# every minor version may change the ABI, so it is "0.<minor>"; from 1.0 on, the major.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(STRATUS_SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
else()
  set(STRATUS_SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

# Generated headers live under include/ of the build tree, installed as they are there.
set(STRATUS_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in
               ${STRATUS_GENERATED_INCLUDE_DIR}/stratus/version.h @ONLY)

# The build tree offers the headers the way an installation does: stratus/<layer>/... is a
# link to the layer's folder, so that code built against the build tree (add_subdirectory,
# the cookbook) includes <stratus/mapper/zelt_xml.h> as users of the installed package do.
foreach(layer ${STRATUS_LAYERS})
  if(EXISTS ${PROJECT_SOURCE_DIR}/${layer} AND
     NOT EXISTS ${STRATUS_GENERATED_INCLUDE_DIR}/stratus/${layer})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer}
         ${STRATUS_GENERATED_INCLUDE_DIR}/stratus/${layer} SYMBOLIC)
  endif()
endforeach()

# Installed programs find the shared libraries beside them, in ../lib (or wherever
# CMAKE_INSTALL_LIBDIR is) relative to the program.
if(BUILD_SHARED_LIBS AND NOT DEFINED CMAKE_INSTALL_RPATH)
  file(RELATIVE_PATH stratus_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR}
       ${CMAKE_INSTALL_FULL_LIBDIR})
  set(CMAKE_INSTALL_RPATH "$ORIGIN/${stratus_bin_to_lib}")
endif()
