# Fails when the Windows program EXECUTABLE imports a library that is not one of the system's
# known libraries (KnownDLLs).
#   cmake -DOBJDUMP=<objdump> -DEXECUTABLE=<file.exe> -P check-known-dll-imports.cmake
# The loader takes a known library from the system folder alone; any other library that the
# import table names is looked for in the program's own folder first, and one planted beside the
# program runs its code before the program's own. Such libraries are loaded at run time, from the
# system folder only (LoadSystemLibrary).
if(NOT OBJDUMP OR NOT EXECUTABLE)
  message(FATAL_ERROR "OBJDUMP and EXECUTABLE must be given")
endif()
# The libraries that are known on every Windows the program runs on, 7 and later, 32-bit and on
# 64-bit systems (KnownDLLs and KnownDLLs32).
set(known advapi32 clbcatq comdlg32 difxapi gdi32 imagehlp imm32 kernel32 msctf msvcrt normaliz
    nsi ole32 oleaut32 psapi rpcrt4 sechost setupapi shell32 shlwapi user32 wldap32 ws2_32)
execute_process(COMMAND ${OBJDUMP} -p ${EXECUTABLE} OUTPUT_VARIABLE headers
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not read ${EXECUTABLE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${headers}")
if(NOT imports)
  message(FATAL_ERROR "${EXECUTABLE} has no import table that ${OBJDUMP} shows")
endif()
set(faults 0)
foreach(import ${imports})
  string(REGEX REPLACE "^DLL Name: (.*)$" "\\1" library "${import}")
  string(TOLOWER "${library}" name)
  string(REGEX REPLACE "\\.dll$" "" name "${name}")
  list(FIND known ${name} found)
  if(found EQUAL -1)
    # A notice, on one line: an error's text is wrapped at the width of a terminal.
    message(NOTICE "${EXECUTABLE} imports ${library}, which is not one of the system's known "
                   "libraries: load it with LoadSystemLibrary")
    math(EXPR faults "${faults} + 1")
  endif()
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} import(s) of libraries that are not known")
endif()
message(STATUS "${EXECUTABLE} imports known libraries alone")
