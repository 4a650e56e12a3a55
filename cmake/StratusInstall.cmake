# Install rules: the engine libraries with their public headers (include/stratus/<layer>/),
# the generated stratus/version.h, the programs, the CMake package (find_package(Stratus))
# and the pkg-config file (stratus.pc). Internal headers are not installed.
include(CMakePackageConfigHelpers)

set(STRATUS_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Stratus)

install(TARGETS ${stratus_engine_libraries} stratus_engine
  EXPORT StratusTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/stratus
  FILE_SET version_header DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

foreach(program stratus stratus-xml)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(EXPORT StratusTargets
  NAMESPACE Stratus::
  DESTINATION ${STRATUS_CMAKE_INSTALL_DIR})

get_target_property(stratus_platform_type stratus_platform TYPE)
if(stratus_platform_type STREQUAL "STATIC_LIBRARY")
  set(STRATUS_STATIC_LIBRARIES TRUE)
else()
  set(STRATUS_STATIC_LIBRARIES FALSE)
endif()

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/StratusConfig.cmake.in
  ${PROJECT_BINARY_DIR}/StratusConfig.cmake
  INSTALL_DESTINATION ${STRATUS_CMAKE_INSTALL_DIR})
# 0.x releases may change the API with every minor version.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(stratus_compatibility SameMinorVersion)
else()
  set(stratus_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/StratusConfigVersion.cmake
  COMPATIBILITY ${stratus_compatibility})
install(FILES ${PROJECT_BINARY_DIR}/StratusConfig.cmake
              ${PROJECT_BINARY_DIR}/StratusConfigVersion.cmake
  DESTINATION ${STRATUS_CMAKE_INSTALL_DIR})

# stratus.pc finds its prefix from its own place, so that an installation may be moved
# (or installed with `cmake --install --prefix`).
file(RELATIVE_PATH STRATUS_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" STRATUS_PC_TO_PREFIX "${STRATUS_PC_TO_PREFIX}")
# The layers' libraries, highest first, so that a static link finds every symbol.
set(stratus_pc_layers ${STRATUS_LAYERS})
list(REVERSE stratus_pc_layers)
set(STRATUS_PC_LIBS "")
foreach(layer ${stratus_pc_layers})
  string(APPEND STRATUS_PC_LIBS " -lstratus_${layer}")
endforeach()
string(STRIP "${STRATUS_PC_LIBS}" STRATUS_PC_LIBS)
set(STRATUS_PC_SYSTEM_LIBS "")
foreach(lib ${CMAKE_DL_LIBS})
  string(APPEND STRATUS_PC_SYSTEM_LIBS " -l${lib}")
endforeach()
# The mapper inserts table rows on a thread of its own.
if(CMAKE_THREAD_LIBS_INIT)
  string(APPEND STRATUS_PC_SYSTEM_LIBS " ${CMAKE_THREAD_LIBS_INIT}")
endif()
string(STRIP "${STRATUS_PC_SYSTEM_LIBS}" STRATUS_PC_SYSTEM_LIBS)
# Static libraries need their own dependencies on the link line; shared ones carry them.
set(stratus_pc_packages "sqlite3 libxml-2.0")
if(STRATUS_POSTGRESQL)
  string(APPEND stratus_pc_packages " libpq")
endif()
if(STRATUS_STATIC_LIBRARIES)
  set(STRATUS_PC_REQUIRES "Requires: ${stratus_pc_packages}")
  string(STRIP "${STRATUS_PC_LIBS} ${STRATUS_PC_SYSTEM_LIBS}" STRATUS_PC_LIBS)
  set(STRATUS_PC_LIBS_PRIVATE "Libs.private:")
else()
  set(STRATUS_PC_REQUIRES "Requires.private: ${stratus_pc_packages}")
  set(STRATUS_PC_LIBS_PRIVATE "Libs.private: ${STRATUS_PC_SYSTEM_LIBS}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/stratus.pc.in ${PROJECT_BINARY_DIR}/stratus.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/stratus.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The guides beside the README (options, cookbook), and a manual page for each program, made
# from its --help text by the build (cmake/ManPage.cmake).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  FILES_MATCHING PATTERN "*.md")
foreach(program stratus stratus-xml)
  if(TARGET ${program})
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
    set(commands)
    if(program STREQUAL "stratus-xml")
      set(commands "import,export,layout")
    endif()
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DNAME=${program}
              -DVERSION=${PROJECT_VERSION} "-DCOMMANDS=${commands}" -DOUT=${page}
              -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
      DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
      COMMENT "Manual page of ${program} from its --help")
    add_custom_target(${program}_man ALL DEPENDS ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
