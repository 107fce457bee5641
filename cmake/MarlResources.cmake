# Resource scripts: one script per library (or program), the same for both builds.
#
#   marl_resources(<target> <script.rc> [INCLUDE_DIRS folder...] [DEPENDS file...])
#
# The Windows build compiles the script with the toolchain's resource compiler (windres) into
# the module's resources. The Linux build runs the window system's resource compiler (marl_rc,
# platform/win32/gui/rc) at build time: it turns the script into a C++ source holding the
# module's resource table, which the target compiles and which registers itself with
# marl_win32_gui when the module loads, so that FindResourceA on the module's handle finds it.
# The table is made again when the script, a header it includes or a file it names changes.
# INCLUDE_DIRS are searched for included headers and named files after the script's folder;
# DEPENDS names files made by the build that the script needs.
if(WIN32)
    enable_language(RC)
endif()

function(marl_resources target script)
    cmake_parse_arguments(A "" "" "INCLUDE_DIRS;DEPENDS" ${ARGN})
    get_filename_component(script "${script}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(WIN32)
        target_sources(${target} PRIVATE "${script}")
        if(A_INCLUDE_DIRS)
            set_property(SOURCE "${script}" APPEND PROPERTY INCLUDE_DIRECTORIES ${A_INCLUDE_DIRS})
        endif()
        if(A_DEPENDS)
            set_property(SOURCE "${script}" APPEND PROPERTY OBJECT_DEPENDS ${A_DEPENDS})
        endif()
        return()
    endif()

    get_filename_component(name "${script}" NAME_WE)
    set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources/${name}_rc.cpp")
    set(depfile "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources/${name}_rc.d")
    set(include_args "")
    foreach(dir IN LISTS A_INCLUDE_DIRS)
        list(APPEND include_args -I "${dir}")
    endforeach()
    add_custom_command(
        OUTPUT "${out}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources"
        COMMAND marl_rc --output "${out}" --depfile "${depfile}" ${include_args} "${script}"
        DEPENDS marl_rc "${script}" ${A_DEPENDS}
        DEPFILE "${depfile}"
        COMMENT "Resource table of ${target} from ${name}.rc"
        VERBATIM)
    target_sources(${target} PRIVATE "${out}")
    target_link_libraries(${target} PRIVATE marl_win32_gui)
endfunction()
