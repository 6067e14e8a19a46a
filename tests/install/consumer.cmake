# Script run by the install.consumer test.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${PREFIX} ${WORK})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}"
    -DCMAKE_PREFIX_PATH=${PREFIX})
run(${CMAKE_COMMAND} --build ${WORK})
run(${WORK}/consumer)
if(NOT last_output MATCHES "consumer: TComponent" OR NOT last_output MATCHES "by name: TQZLCheckProcessor")
  message(FATAL_ERROR "unexpected output of the consumer: ${last_output}")
endif()

# The same program through pkg-config.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/lib/pkgconfig:${PREFIX}/lib/x86_64-linux-gnu/pkgconfig)
run(${PKG_CONFIG} --cflags --libs vozez)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(cxxflags UNIX_COMMAND "${CXX_FLAGS} ${LINK_FLAGS}")
run(${CXX} ${cxxflags} ${SOURCE}/main.cpp -o ${WORK}/consumer-pc ${flags})
run(${WORK}/consumer-pc)
if(NOT last_output MATCHES "by name: TQZLCheckProcessor")
  message(FATAL_ERROR "unexpected output of the pkg-config consumer: ${last_output}")
endif()
