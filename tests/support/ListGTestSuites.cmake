# Run after a test program is linked: lists its test suites and writes one CTest test per suite, so
# each suite runs in one process (a process per test spent most of a sanitizer run starting up).
#   cmake -DPROGRAM=<test program> -DPREFIX=<name prefix> -DOUTPUT=<file> -P ListGTestSuites.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${CMAKE_COMMAND}" -E env QT_QPA_PLATFORM=offscreen "${PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 120)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${PROGRAM} failed (${result}):\n${errors}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
    # A suite line is "Suite." or "Prefix/Suite." (typed and value-parameterised suites add a comment);
    # its test lines follow, indented.
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.( .*)?$")
        set(suite "${CMAKE_MATCH_1}")
        if(NOT suite MATCHES "^DISABLED_")
            string(APPEND script
                "add_test([==[${PREFIX}${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==] --gtest_brief=1)\n"
                "set_tests_properties([==[${PREFIX}${suite}]==] PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen "
                "SKIP_RETURN_CODE 77)\n")
        endif()
    endif()
endforeach()
file(WRITE "${OUTPUT}.new" "${script}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
