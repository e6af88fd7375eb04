# Makes the object of libzarvo.a: every object of ARCHIVE linked into one
# relocatable object, in which only the functions HEADER declares stay global.
# Run as cmake -DARCHIVE= -DHEADER= -DOUTPUT= -DLINKER= -DOBJCOPY= -DNM= -P,
# with -DCOMPRESS_DEBUG=ON to keep the debug sections compressed as the
# objects had them.
cmake_minimum_required(VERSION 3.25)

foreach(var ARCHIVE HEADER OUTPUT LINKER OBJCOPY NM)
  if(NOT ${var})
    message(FATAL_ERROR "public-object.cmake needs -D${var}=")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "'${command}' failed (${result}):\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# The entries: the names of the functions the header declares at file scope.
file(READ ${HEADER} text)
string(REGEX REPLACE "//[^\n]*" "" text "${text}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*[ \t\r\n*&]+[A-Za-z_][A-Za-z0-9_]*[ \t\r\n]*\\(" declarations "${text}")
set(entries)
foreach(declaration IN LISTS declarations)
  string(REGEX REPLACE "^.*[ \t\r\n*&]([A-Za-z_][A-Za-z0-9_]*)[ \t\r\n]*\\($" "\\1" name "${declaration}")
  list(APPEND entries ${name})
endforeach()
list(REMOVE_DUPLICATES entries)
if(NOT entries)
  message(FATAL_ERROR "${HEADER} declares no entries")
endif()

# Section groups become plain sections: a group whose key symbol turns local
# would still be merged with a program's group of the same key (an inline
# function both instantiate), leaving our references to a discarded copy.
set(linked ${OUTPUT}.all.o)
set(compress)
if(COMPRESS_DEBUG)
  set(compress --compress-debug-sections=zlib)
endif()
run(${LINKER} -r --force-group-allocation ${compress} -o ${linked} --whole-archive ${ARCHIVE} --no-whole-archive)

# A global function at file scope is mangled as _Z<length><name><parameters>;
# one declared extern "C" keeps its name.
run(${NM} --defined-only --extern-only --format=posix ${linked})
string(REPLACE "\n" ";" lines "${run_output}")
set(kept)
set(found)
foreach(line IN LISTS lines)
  string(REGEX MATCH "^[^ ]+" symbol "${line}")
  if(NOT symbol)
    continue()
  endif()
  set(name)
  if(symbol MATCHES "^_Z([0-9]+)")
    set(length ${CMAKE_MATCH_1})
    set(prefix ${CMAKE_MATCH_0})
    string(LENGTH "${prefix}" skip)
    string(SUBSTRING "${symbol}" ${skip} ${length} name)
  else()
    set(name ${symbol})
  endif()
  if(name IN_LIST entries)
    list(APPEND kept ${symbol})
    list(APPEND found ${name})
  endif()
endforeach()
set(missing ${entries})
if(found)
  list(REMOVE_ITEM missing ${found})
endif()
if(missing)
  message(FATAL_ERROR "${HEADER} declares entries the library does not define: ${missing}")
endif()

list(REMOVE_DUPLICATES kept)
list(JOIN kept "\n" kept_text)
file(WRITE ${OUTPUT}.entries "${kept_text}\n")
run(${OBJCOPY} --keep-global-symbols=${OUTPUT}.entries ${linked} ${OUTPUT})
file(REMOVE ${linked})

# Whatever objcopy cannot make local (a unique symbol) would clash with a
# program's own definition: refuse the object.
run(${NM} --defined-only --extern-only --format=posix ${OUTPUT})
string(REPLACE "\n" ";" lines "${run_output}")
set(stray)
foreach(line IN LISTS lines)
  string(REGEX MATCH "^[^ ]+" symbol "${line}")
  if(symbol AND NOT symbol IN_LIST kept)
    list(APPEND stray ${symbol})
  endif()
endforeach()
if(stray)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "These symbols of the library stay global: ${stray}")
endif()
