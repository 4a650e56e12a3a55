# The engine's targets as a user sees them: Stratus::<layer> for each layer library and
# Stratus::stratus for the whole engine, both in the build tree (add_subdirectory,
# FetchContent) and, exported under the same names, in an installation (find_package).
set(stratus_engine_libraries)
foreach(layer ${STRATUS_LAYERS})
  if(NOT TARGET stratus_${layer})
    continue()
  endif()
  set_target_properties(stratus_${layer} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${STRATUS_SOVERSION}
    EXPORT_NAME ${layer})
  # <stratus/version.h> and <stratus/<layer>/...> in the build tree; the installed headers
  # are reached both as <stratus/mapper/zelt_xml.h> and, as they include each other, as
  # "runtime/any.h".
  target_include_directories(stratus_${layer} PUBLIC
    $<BUILD_INTERFACE:${STRATUS_GENERATED_INCLUDE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/stratus>)
  add_library(Stratus::${layer} ALIAS stratus_${layer})
  list(APPEND stratus_engine_libraries stratus_${layer})
endforeach()

target_sources(stratus_platform PUBLIC
  FILE_SET version_header TYPE HEADERS
  BASE_DIRS ${STRATUS_GENERATED_INCLUDE_DIR}
  FILES ${STRATUS_GENERATED_INCLUDE_DIR}/stratus/version.h)

# The whole engine in one name (the program `stratus` has the plain target name).
add_library(stratus_engine INTERFACE)
set_target_properties(stratus_engine PROPERTIES EXPORT_NAME stratus)
target_link_libraries(stratus_engine INTERFACE ${stratus_engine_libraries})
add_library(Stratus::stratus ALIAS stratus_engine)
