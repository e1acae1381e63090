# The quick run of one benchmark program, as a test: it checks that every benchmark runs, and
# times nothing. Each benchmark runs its first case only (register the sizes of one benchmark as
# its arguments, smallest first, and the quick run takes the smallest), once: a benchmark that
# fixes its iteration count asks quickrun::iterations, which gives one in this run, and a
# program whose only case is large may make it smaller while quickrun::active (bench/quickrun.h).
# A case whose name matches EXCLUDE is left out. The run fails when the program ends with a
# non-zero status or a benchmark reports an error.
#
#   cmake -DPROGRAM=<benchmark program> -DWORK_DIR=<folder> [-DEXCLUDE=<regex>] -P QuickBenchmarkRun.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT PROGRAM OR NOT WORK_DIR)
  message(FATAL_ERROR "QuickBenchmarkRun: PROGRAM and WORK_DIR are needed")
endif()

# A fresh home, settings and temporary folder: the programs write settings and logs.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/home" "${WORK_DIR}/config" "${WORK_DIR}/tmp")
set(ENV{HOME} "${WORK_DIR}/home")
set(ENV{XDG_CONFIG_HOME} "${WORK_DIR}/config")
set(ENV{TMPDIR} "${WORK_DIR}/tmp")
set(ENV{KESTRINE_BENCH_QUICK} 1)

execute_process(COMMAND "${PROGRAM}" --benchmark_list_tests=true
  WORKING_DIRECTORY "${WORK_DIR}"
  OUTPUT_VARIABLE listed ERROR_VARIABLE listErrors RESULT_VARIABLE listResult)
if(NOT listResult EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} could not list its benchmarks (${listResult}):\n${listed}${listErrors}")
endif()

# A name's benchmark is the name up to its first argument ("12", "channel:0") or run option
# ("iterations:3", "real_time"); a capture's name ("current") is part of it.
string(REPLACE ";" "\\;" listed "${listed}")
string(REPLACE "\n" ";" names "${listed}")
set(seen)
set(chosen)
foreach(name IN LISTS names)
  if(name STREQUAL "")
    continue()
  endif()
  if(EXCLUDE AND name MATCHES "${EXCLUDE}")
    continue()
  endif()
  string(REPLACE "/" ";" parts "${name}")
  set(benchmark)
  foreach(part IN LISTS parts)
    if(benchmark AND part MATCHES "^(-?[0-9]+|[A-Za-z_]+:-?[0-9.]+|real_time|manual_time|process_time)$")
      break()
    endif()
    if(benchmark)
      string(APPEND benchmark "/${part}")
    else()
      set(benchmark "${part}")
    endif()
  endforeach()
  if(NOT benchmark IN_LIST seen)
    list(APPEND seen "${benchmark}")
    # The name as a literal of the extended regular expressions the filter takes.
    string(REGEX REPLACE "([][.*+?(){}|^$\\])" "\\\\\\1" literal "${name}")
    list(APPEND chosen "${literal}")
  endif()
endforeach()
if(NOT chosen)
  message(STATUS "${PROGRAM}: no benchmark to run")
  return()
endif()
list(JOIN chosen "|" filter)

execute_process(COMMAND "${PROGRAM}" "--benchmark_filter=^(${filter})$" --benchmark_min_time=0
  WORKING_DIRECTORY "${WORK_DIR}"
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
message("${output}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ended with ${result}:\n${errors}")
endif()
if(output MATCHES "ERROR OCCURRED" OR errors MATCHES "ERROR OCCURRED")
  message(FATAL_ERROR "${PROGRAM}: a benchmark reported an error")
endif()
list(LENGTH chosen count)
message(STATUS "${PROGRAM}: ${count} benchmarks ran")
