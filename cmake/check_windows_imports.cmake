# Fails when a Windows executable imports a function that Windows 8.1 lacks,
# or from a library outside the list below. Windows refuses to start a
# program whose imports it cannot resolve, before any of the program's code
# runs: not even its failure dialog would show. Functions of newer Windows
# are looked up with GetProcAddress instead, which leaves no import.
#
#   cmake -DOBJDUMP=<mingw objdump> -DEXE=<file.exe> [-DEXPECT_NEWER=a|b] -P check_windows_imports.cmake
#
# EXPECT_NEWER names the newer functions the file is meant to import (for
# checking this check); by default there must be none.

cmake_minimum_required(VERSION 3.20)

if(NOT OBJDUMP OR NOT EXE)
  message(FATAL_ERROR "usage: cmake -DOBJDUMP=<objdump> -DEXE=<file.exe> -P check_windows_imports.cmake")
endif()

# System libraries present on every Windows since 8.1, without the API-set
# forwarders (api-ms-win-*) that only newer Windows resolve.
set(allowed_libraries
  advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll gdi32.dll iphlpapi.dll kernel32.dll msvcrt.dll
  mswsock.dll ole32.dll oleaut32.dll rpcrt4.dll secur32.dll shcore.dll shell32.dll shlwapi.dll user32.dll
  userenv.dll uxtheme.dll version.dll winmm.dll ws2_32.dll)

# Functions that first appeared in Windows 10 or 11, among the libraries
# above: the per-monitor DPI family of 1607, thread names, pseudo consoles,
# CPU sets and newer memory and time functions.
set(newer_functions
  AdjustWindowRectExForDpi AreDpiAwarenessContextsEqual EnableNonClientDpiScaling GetAwarenessFromDpiAwarenessContext
  GetDialogControlDpiChangeBehavior GetDialogDpiChangeBehavior GetDpiAwarenessContextForProcess GetDpiForSystem
  GetDpiForWindow GetDpiFromDpiAwarenessContext GetSystemDpiForProcess GetSystemMetricsForDpi
  GetThreadDpiAwarenessContext GetThreadDpiHostingBehavior GetWindowDpiAwarenessContext GetWindowDpiHostingBehavior
  IsValidDpiAwarenessContext SetDialogControlDpiChangeBehavior SetDialogDpiChangeBehavior
  SetProcessDpiAwarenessContext SetThreadDpiAwarenessContext SetThreadDpiHostingBehavior SystemParametersInfoForDpi
  GetDpiForShellUIComponent
  GetThreadDescription SetThreadDescription
  ClosePseudoConsole CreatePseudoConsole ResizePseudoConsole
  GetProcessDefaultCpuSets GetSystemCpuSetInformation GetThreadSelectedCpuSets SetProcessDefaultCpuSets
  SetThreadSelectedCpuSets
  IsWow64Process2 GetMachineTypeAttributes GetOsSafeBootMode GetIntegratedDisplaySize
  MapViewOfFile3 MapViewOfFileNuma2 VirtualAlloc2 VirtualAlloc2FromApp UnmapViewOfFile2 CreateFile3
  QueryInterruptTime QueryInterruptTimePrecise QueryUnbiasedInterruptTimePrecise QueryAuxiliaryCounterFrequency
  ConvertAuxiliaryCounterToPerformanceCounter ConvertPerformanceCounterToAuxiliaryCounter)

execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed: ${err}")
endif()

string(REPLACE ";" "," dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")
set(library "")
set(count 0)
set(libraries "")
set(problems "")
set(found_newer "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    string(STRIP "${CMAKE_MATCH_1}" library)
    string(TOLOWER "${library}" lower)
    list(APPEND libraries "${library}")
    if(NOT lower IN_LIST allowed_libraries)
      list(APPEND problems "library not on the list of Windows 8.1's: ${library}")
    endif()
  elseif(library AND line MATCHES "^\t[0-9a-fA-F]+[ \t]+[0-9]+[ \t]+([A-Za-z_][A-Za-z0-9_@]*)")
    set(name "${CMAKE_MATCH_1}")
    math(EXPR count "${count} + 1")
    if(name IN_LIST newer_functions)
      list(APPEND found_newer "${name}")
      message(STATUS "newer import: ${name} (${library})")
    endif()
  elseif(line MATCHES "^[ \t]*$")
    set(library "")
  endif()
endforeach()

if(count EQUAL 0)
  message(FATAL_ERROR "no imports found in ${EXE}: is it a Windows executable?")
endif()

list(SORT found_newer)
string(REPLACE "|" ";" expected "${EXPECT_NEWER}")
list(SORT expected)
if(NOT found_newer STREQUAL expected)
  list(APPEND problems "imports of functions Windows 8.1 lacks: [${found_newer}], expected [${expected}]")
endif()

list(LENGTH libraries library_count)
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${EXE}:\n  ${text}")
endif()
if(found_newer)
  message(STATUS "${EXE}: ${count} imports from ${library_count} libraries; newer than Windows 8.1, as expected: ${found_newer}")
else()
  message(STATUS "${EXE}: ${count} imports from ${library_count} libraries, none newer than Windows 8.1")
endif()
