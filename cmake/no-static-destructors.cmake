# Fails when an object of ARCHIVE registers a destructor to run at process
# end: the library's state must outlive a program's own objects, whose
# destructors may still call its entries after static destruction began.
# Run as cmake -DARCHIVE= -DNM= -P.
execute_process(COMMAND ${NM} -A -u ${ARCHIVE} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "'${NM} -A -u ${ARCHIVE}' failed (${result}):\n${err}")
endif()
string(REGEX MATCHALL "[^:\n]+\\.o:[^\n]*__cxa_atexit" found "${out}")
if(found)
  list(TRANSFORM found REPLACE ":.*$" "")
  list(JOIN found "\n  " found)
  message(FATAL_ERROR "These objects destroy statics at process end (keep such state in NoDestroy):\n  ${found}")
endif()
