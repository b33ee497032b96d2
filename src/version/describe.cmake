# Writes the source file that defines ProgramVersion(), from
# `git describe --always --dirty` of SOURCE_DIR, into OUTPUT. The file is
# rewritten only when its text changes, so that a build with the same
# version recompiles and relinks nothing.
#
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -P describe.cmake
set(version "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  # Only a checkout of this project itself counts, not one of a folder
  # that happens to hold the sources.
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --show-prefix
                  WORKING_DIRECTORY "${SOURCE_DIR}"
                  RESULT_VARIABLE prefix_status OUTPUT_VARIABLE prefix
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(prefix_status EQUAL 0 AND prefix STREQUAL "")
    execute_process(COMMAND "${GIT_EXECUTABLE}" describe --always --dirty
                    WORKING_DIRECTORY "${SOURCE_DIR}"
                    RESULT_VARIABLE describe_status OUTPUT_VARIABLE described
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(describe_status EQUAL 0 AND NOT described STREQUAL "")
      set(version "${described}")
    endif()
  endif()
endif()
string(REPLACE "\\" "\\\\" version "${version}")
string(REPLACE "\"" "\\\"" version "${version}")
string(CONCAT text
  "// Generated when the project is built; do not edit.\n"
  "#include \"version/version.h\"\n\n"
  "const char* ProgramVersion() { return \"${version}\"; }\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
