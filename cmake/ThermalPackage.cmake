# The installable C++ package: the access layer's headers and static library (with the FFF
# library it links), the interface headers, the engine in its SDK folder, a CMake package
# (find_package(Thermal CONFIG): Thermal::access, Thermal::engine, Thermal::acs_headers) and a
# pkg-config file (thermal.pc). Both are relocatable: they find the prefix from where they lie.
# Components: engine, library (and python, from src/python); a plain cmake --install installs all.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Installed names that say whose they are (the build tree keeps the short target names).
set_target_properties(flir_sdk PROPERTIES OUTPUT_NAME thermal_access EXPORT_NAME access)
set_target_properties(fff PROPERTIES OUTPUT_NAME thermal_fff EXPORT_NAME fff)
set_target_properties(atlas_c_sdk PROPERTIES EXPORT_NAME engine)

install(TARGETS flir_sdk fff acs_headers EXPORT ThermalTargets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT library)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/src/flir_sdk/include/flir_sdk" "${PROJECT_SOURCE_DIR}/src/engine/include/acs"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT library
  PATTERN testing.h EXCLUDE)

set(THERMAL_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Thermal")
install(EXPORT ThermalTargets NAMESPACE Thermal:: DESTINATION "${THERMAL_CMAKE_DIR}" COMPONENT library)
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/package/ThermalConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/package/ThermalConfig.cmake"
  INSTALL_DESTINATION "${THERMAL_CMAKE_DIR}"
  PATH_VARS THERMAL_SDK_FOLDER)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/package/ThermalConfigVersion.cmake"
  COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/package/ThermalConfig.cmake" "${PROJECT_BINARY_DIR}/package/ThermalConfigVersion.cmake"
  DESTINATION "${THERMAL_CMAKE_DIR}" COMPONENT library)

file(RELATIVE_PATH THERMAL_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
configure_file("${CMAKE_CURRENT_LIST_DIR}/package/thermal.pc.in" "${PROJECT_BINARY_DIR}/package/thermal.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/package/thermal.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
  COMPONENT library)

# The consumer project in examples/ built against a fresh install into a scratch prefix, with
# both package files; the Python module is imported from there too. Left out of sanitizer
# builds: the consumer is built with plain flags and could not link the instrumented library.
if(NOT THERMAL_SANITIZED AND NOT THERMAL_LIBFUZZER)
  set(_python_args "")
  if(THERMAL_BUILD_PYTHON)
    set(_python_args -DPYTHON=${Python3_EXECUTABLE} -DPYTHON_DIR=${THERMAL_PYTHON_INSTALL_DIR})
  endif()
  add_test(NAME install_package
    COMMAND "${CMAKE_COMMAND}" -DBUILD_DIR=${PROJECT_BINARY_DIR} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DWORK_DIR=${PROJECT_BINARY_DIR}/install_test -DMAKE_FIXTURES=$<TARGET_FILE:make_fixtures>
      -DSAMPLES_DIR=${THERMAL_SAMPLES_DIR} -DLIBDIR=${CMAKE_INSTALL_LIBDIR} ${_python_args}
      -P "${CMAKE_CURRENT_LIST_DIR}/package/test_install.cmake")
  set_tests_properties(install_package PROPERTIES TIMEOUT 600 RUN_SERIAL ON)
endif()
