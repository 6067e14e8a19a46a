# vozez_fault_exceptions(<target>): builds <target> so that a hardware fault
# in its own code (invalid memory access, arithmetic fault, illegal
# instruction, stack exhaustion) is raised as an exception at the faulting
# instruction while an exception log is active, and can be caught like any
# other (host/FaultSignals.h). Code of <target> is compiled with
# -fnon-call-exceptions (and unwind tables); the program declares at start-up
# that it was built so. Faults elsewhere stay fatal, with a report.
function(vozez_fault_exceptions target)
  target_compile_options(${target} PRIVATE -fnon-call-exceptions -fasynchronous-unwind-tables)
  set(marker ${CMAKE_CURRENT_BINARY_DIR}/${target}_fault_exceptions.cpp)
  file(WRITE ${marker}.in
    "// Written by vozez_fault_exceptions: this program raises faults as exceptions.\n"
    "extern \"C\" void vozez_fault_exceptions_enable();\n"
    "namespace { [[maybe_unused]] const bool enabled = (vozez_fault_exceptions_enable(), true); }\n")
  configure_file(${marker}.in ${marker} COPYONLY)
  target_sources(${target} PRIVATE ${marker})
endfunction()
