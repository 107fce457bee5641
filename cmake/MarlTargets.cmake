# Common settings for every target of the tree.

option(MARL_WERROR "Treat compiler warnings as errors" OFF)
set(MARL_SANITIZE "" CACHE STRING "Sanitizers: empty, 'address' (ASan+UBSan) or 'thread'")
option(MARL_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

add_library(marl_options INTERFACE)
target_compile_features(marl_options INTERFACE cxx_std_20)
target_compile_options(marl_options INTERFACE -Wall -Wextra)
target_include_directories(marl_options INTERFACE ${PROJECT_SOURCE_DIR})
if(MARL_WERROR)
    target_compile_options(marl_options INTERFACE -Werror)
endif()
# Hosts load and free the driver libraries again and again, and a freed library must go: GCC
# gives the statics of inline functions unique symbols, and an ELF library with one of those
# can never be unloaded.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT WIN32)
    target_compile_options(marl_options INTERFACE -fno-gnu-unique)
endif()

if(MARL_SANITIZE STREQUAL "address")
    set(_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(MARL_SANITIZE STREQUAL "thread")
    set(_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT MARL_SANITIZE STREQUAL "")
    message(FATAL_ERROR "unknown MARL_SANITIZE '${MARL_SANITIZE}'")
endif()
if(_san)
    add_compile_options(${_san})
    add_link_options(${_san})
endif()

# marl_library(name [SHARED] SOURCES ... DEPS ...)
function(marl_library name)
    cmake_parse_arguments(A "SHARED" "" "SOURCES;DEPS" ${ARGN})
    if(A_SHARED)
        add_library(${name} SHARED ${A_SOURCES})
    else()
        add_library(${name} STATIC ${A_SOURCES})
        set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
    target_link_libraries(${name} PUBLIC marl_options ${A_DEPS})
endfunction()

# marl_test(name SOURCES ... DEPS ... [LABELS ...])
# Tests labelled "threaded" also run under ThreadSanitizer. The suites run on the simulated
# machine, so a Windows build has none (a folder's later uses of the target go inside
# `if(NOT WIN32)` too).
function(marl_test name)
    if(WIN32)
        return()
    endif()
    cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE marl_options ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${A_LABELS}")
endfunction()

# marl_fuzz(name SOURCES ... DEPS ...): a libFuzzer target, built with MARL_FUZZ=ON.
# The test run replays its corpus folder and fuzzes for a few seconds.
function(marl_fuzz name)
    cmake_parse_arguments(A "" "" "SOURCES;DEPS;SECONDS" ${ARGN})
    if(NOT MARL_FUZZ OR WIN32)
        return()
    endif()
    if(NOT A_SECONDS)
        set(A_SECONDS 10)
    endif()
    add_executable(${name} ${A_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE marl_options ${A_DEPS})
    add_test(NAME ${name}
             COMMAND ${name} -max_total_time=${A_SECONDS} -seed=1 -print_final_stats=0
                     -error_exitcode=77)
    set_tests_properties(${name} PROPERTIES LABELS "fuzz")
endfunction()

function(marl_bench name)
    if(WIN32)
        return()
    endif()
    cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE marl_options ${A_DEPS} benchmark::benchmark)
endfunction()
