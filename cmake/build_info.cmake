# Writes the header that fixes what `tarvolin version` prints: the version
# (from project() in the top CMakeLists.txt), the system built for, and the
# commit the sources were checked out at ("unknown" outside a Git checkout).
# The build runs it every time, and the file is rewritten only when a value
# changed, so a new commit recompiles the one file that includes it.
#   cmake -DOUT=build_info.h -DVERSION=0.1.0 -DSYSTEM=linux-x86_64 -DSOURCE=DIR -P build_info.cmake
cmake_minimum_required(VERSION 3.25)
set(commit unknown)
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE out RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0 AND out MATCHES "^[0-9a-f]+$")
    set(commit ${out})
  endif()
endif()
string(REPLACE "." "," numbers "${VERSION}")
file(CONFIGURE OUTPUT ${OUT} CONTENT [[
// Written by cmake/build_info.cmake; do not edit.
#pragma once
#define TARVOLIN_VERSION "@VERSION@"
#define TARVOLIN_VERSION_NUMBERS @numbers@,0
#define TARVOLIN_COMMIT "@commit@"
#define TARVOLIN_SYSTEM "@SYSTEM@"
]] @ONLY)
