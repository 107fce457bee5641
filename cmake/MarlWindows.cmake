# Settings of the Windows build (a MinGW-w64 toolchain from cmake/toolchains/): the user-mode
# libraries as DLLs that hosts load, every program and library linked statically against the
# compiler's runtime (a host has no MinGW runtime DLLs), export tables checked, smoke tests run
# under Wine.

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(MARL_WINDOWS_ARCH i686)
else()
    set(MARL_WINDOWS_ARCH x86_64)
endif()

# The system's min and max macros would break std::min and std::max.
add_compile_definitions(NOMINMAX)
# libstdc++, libgcc and the POSIX thread library linked in; zlib too.
add_link_options(-static)
set(ZLIB_USE_STATIC_LIBS ON)

# Windows programs run under Wine: programs that the build runs (code generators, through
# CMAKE_CROSSCOMPILING_EMULATOR) in a prefix kept in the build tree, headless; the tests in a
# fresh prefix per test run (the fixture below) with a virtual X server of its own, on which the
# control panel's windows are made and captured.
set(MARL_WINE_RUN ${PROJECT_SOURCE_DIR}/cmake/windows/wine_run.sh)
set(MARL_WINE_TEST_PREFIX ${CMAKE_BINARY_DIR}/wine/test-prefix)
set(CMAKE_CROSSCOMPILING_EMULATOR /bin/bash ${MARL_WINE_RUN} --prefix
    ${CMAKE_BINARY_DIR}/wine/build-prefix)

add_test(NAME wine.prefix.create
         COMMAND /bin/bash ${MARL_WINE_RUN} --prefix ${MARL_WINE_TEST_PREFIX} --fresh --display)
add_test(NAME wine.prefix.remove
         COMMAND /bin/bash ${MARL_WINE_RUN} --prefix ${MARL_WINE_TEST_PREFIX} --remove)
set_tests_properties(wine.prefix.create PROPERTIES FIXTURES_SETUP wine TIMEOUT 600)
set_tests_properties(wine.prefix.remove PROPERTIES FIXTURES_CLEANUP wine)

# marl_wine_test(name TARGET program [ARGS ...]): runs a Windows test program under Wine in the
# test run's prefix. The program prints its own "N passed, N failed" line, which the runner
# checks along with the exit code (a program that dies early under Wine may exit with 0).
function(marl_wine_test name)
    cmake_parse_arguments(A "" "TARGET" "ARGS" ${ARGN})
    add_test(NAME ${name}
             COMMAND /bin/bash ${MARL_WINE_RUN} --prefix ${MARL_WINE_TEST_PREFIX} --counts
                     $<TARGET_FILE:${A_TARGET}> ${A_ARGS})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine LABELS wine TIMEOUT 300)
endfunction()

# marl_windows_dll(target [IMPORTS dll-target...]): makes a library target a DLL as hosts expect
# it. Its file is <target>.dll; its exports are exactly those of its module-definition file
# (<target>.def beside its sources, or <target>.<arch>.def where the names differ between the two
# architectures); a test reads the built export table and compares it with
# tests/windows/exports/<target>.<arch>.txt, and checks that the DLL is of the build's
# architecture, imports no compiler runtime, and imports nothing but the system's DLLs and the
# DLLs of this tree named under IMPORTS (each of those it must import).
function(marl_windows_dll target)
    cmake_parse_arguments(A "" "" "IMPORTS" ${ARGN})
    get_target_property(_dir ${target} SOURCE_DIR)
    set(_def ${_dir}/${target}.${MARL_WINDOWS_ARCH}.def)
    if(NOT EXISTS ${_def})
        set(_def ${_dir}/${target}.def)
    endif()
    get_target_property(_sources ${target} SOURCES)
    list(FILTER _sources INCLUDE REGEX "\\.def$")
    if(NOT _sources)
        target_sources(${target} PRIVATE ${_def})
    endif()
    set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "")

    set(_imports)
    foreach(_dll ${A_IMPORTS})
        list(APPEND _imports $<TARGET_FILE_NAME:${_dll}>)
    endforeach()
    set(_expected ${PROJECT_SOURCE_DIR}/tests/windows/exports/${target}.${MARL_WINDOWS_ARCH}.txt)
    add_test(NAME ${target}.pe_tables
             COMMAND /bin/bash ${PROJECT_SOURCE_DIR}/cmake/windows/check_pe_tables.sh
                     ${CMAKE_OBJDUMP} ${MARL_WINDOWS_ARCH} $<TARGET_FILE:${target}> ${_expected}
                     ${_imports})
endfunction()
