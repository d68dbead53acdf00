# cmake -P: installs the engine, library and python components of BUILD_DIR into a scratch
# prefix, builds examples/cpp_consumer against it once through find_package and once through
# pkg-config, runs both on a generated file (and a real camera file when SAMPLES_DIR has one),
# and imports the installed Python module (when PYTHON is given). ATLAS_C_SDK_DIR is unset
# throughout: the installed files must find the engine on their own.
set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
unset(ENV{ATLAS_C_SDK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

set(components engine library)
if(PYTHON)
  list(APPEND components python)
endif()
foreach(component IN LISTS components)
  run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" --component ${component})
endforeach()

run("${MAKE_FIXTURES}" "${WORK_DIR}/files")
set(inputs "${WORK_DIR}/files/thermal_full.jpg")
if(EXISTS "${SAMPLES_DIR}/t640.jpg")
  list(APPEND inputs "${SAMPLES_DIR}/t640.jpg")
endif()

# Through the CMake package.
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/examples/cpp_consumer" -B "${WORK_DIR}/consumer" -G Ninja
  -DCMAKE_BUILD_TYPE=Release "-DCMAKE_PREFIX_PATH=${prefix}")
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/consumer")
run("${WORK_DIR}/consumer/thermal_consumer" ${inputs})
message(STATUS "find_package consumer:\n${out}")
list(LENGTH inputs count)
string(REGEX MATCHALL "ImageStatistics\\(min=" found "${out}")
list(LENGTH found found_count)
if(NOT found_count EQUAL count)
  message(FATAL_ERROR "expected ${count} statistics lines, got:\n${out}")
endif()

# Through pkg-config, compiled by hand as a Makefile would.
set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
run(pkg-config --cflags --libs --static thermal)
separate_arguments(flags UNIX_COMMAND "${out}")
run(pkg-config --variable=sdkdir thermal)
string(STRIP "${out}" sdkdir)
run(c++ -std=c++20 "-DTHERMAL_SDK_DIR=\"${sdkdir}\"" "${SOURCE_DIR}/examples/cpp_consumer/main.cpp"
  -o "${WORK_DIR}/pc_consumer" ${flags})
run("${WORK_DIR}/pc_consumer" ${inputs})
message(STATUS "pkg-config consumer:\n${out}")

# The Python module from the prefix's site folder, in a fresh interpreter.
if(PYTHON)
  set(ENV{PYTHONPATH} "${prefix}/${PYTHON_DIR}")
  # Lines, not semicolons: run() passes its arguments on as a CMake list.
  string(JOIN "\n" code "import sys, thermal" "t = thermal.open(sys.argv[1]).temperatures()"
    "assert thermal.__file__.startswith(sys.argv[2]), thermal.__file__" "print(t.shape, t.mean())")
  foreach(input IN LISTS inputs)
    run("${PYTHON}" -c "${code}" "${input}" "${prefix}")
    if(NOT out MATCHES "^\\(")
      message(FATAL_ERROR "python gave no temperatures for ${input}: ${out}")
    endif()
    message(STATUS "python: ${out}")
  endforeach()
endif()
