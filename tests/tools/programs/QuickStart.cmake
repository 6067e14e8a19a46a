# Script run by the tools.quickstart test: builds the README's quick start
# exactly as printed (its main.cpp, its CMakeLists.txt and its shell line, in
# a Release build) against the build tree installed into a scratch prefix,
# and checks that the record names the line of the throw, as the README says.

# The fenced block of `lang` in `text`, without its fences.
function(fenced_block text lang out)
  string(FIND "${text}" "```${lang}\n" start)
  if(start LESS 0)
    message(FATAL_ERROR "the quick start has no ${lang} block")
  endif()
  string(LENGTH "```${lang}\n" fence)
  math(EXPR start "${start} + ${fence}")
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "```" end)
  string(SUBSTRING "${rest}" 0 ${end} block)
  set(${out} "${block}" PARENT_SCOPE)
endfunction()

file(READ ${README} readme)
string(FIND "${readme}" "## Quick start\n" at)
if(at LESS 0)
  message(FATAL_ERROR "README.md has no quick start")
endif()
string(SUBSTRING "${readme}" ${at} -1 section)
string(FIND "${section}" "\n## " next)
string(SUBSTRING "${section}" 1 ${next} section)
fenced_block("${section}" cpp program)
fenced_block("${section}" cmake project)
fenced_block("${section}" sh commands)

file(REMOVE_RECURSE ${PREFIX} ${WORK})
file(WRITE ${WORK}/main.cpp "${program}")
file(WRITE ${WORK}/CMakeLists.txt "${project}")
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installing ${BUILD_DIR} into ${PREFIX} failed (${rc}): ${err}")
endif()
set(ENV{CMAKE_PREFIX_PATH} ${PREFIX})
set(ENV{CXX} ${CXX})
set(ENV{CXXFLAGS} "${CXX_FLAGS}")
set(ENV{LDFLAGS} "${LINK_FLAGS}")
execute_process(COMMAND sh -c "${commands}" WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the quick start's commands failed (${rc}):\n${out}\n${err}")
endif()

# The line of the throw in the program, and the one the README promises.
string(FIND "${program}" "throw EOrderError" at)
if(at LESS 0)
  message(FATAL_ERROR "the quick start's program throws no EOrderError")
endif()
string(SUBSTRING "${program}" 0 ${at} before)
string(REGEX MATCHALL "\n" breaks "${before}")
list(LENGTH breaks throw_line)
math(EXPR throw_line "${throw_line} + 1")
if(NOT section MATCHES "`Line No: ${throw_line}`")
  message(FATAL_ERROR "the README does not name line ${throw_line}, the line of the throw")
endif()
foreach(expected "adding -g1 in build type Release" "EOrderError" "No order file given" "Unit: main"
                 "Procedure: main" "Line No: ${throw_line}")
  string(FIND "${out}${err}" "${expected}" found)
  if(found LESS 0)
    message(FATAL_ERROR "the quick start's output lacks \"${expected}\":\n${out}\n${err}")
  endif()
endforeach()
