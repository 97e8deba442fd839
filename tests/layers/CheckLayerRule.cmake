# cmake -DRULE=<generated rule file> -DSOURCE_DIR=<checkout> -P CheckLayerRule.cmake
#
# Fails, listing every offence, when a source or header of a library includes ("x/y.h") a header of a
# library that the library does not link, or when a library links one of a folder listed after its own
# in VELL_LAYERS (a link upwards would make any include legal). Headers and other files that no target
# compiles are checked against the library of their folder (the deepest library folder above them).
cmake_minimum_required(VERSION 3.25)
if(NOT RULE OR NOT SOURCE_DIR)
    message(FATAL_ERROR "usage: cmake -DRULE=<file> -DSOURCE_DIR=<dir> -P CheckLayerRule.cmake")
endif()
include("${RULE}")

set(offences)

# ---- folders: the library of each, and the order of the layers
set(libraries)
set(folders)
foreach(target IN LISTS VELL_RULE_TARGETS)
    if(NOT VELL_RULE_TYPE_${target} STREQUAL "EXECUTABLE")
        list(APPEND libraries ${target})
        set(dir "${VELL_RULE_DIR_${target}}")
        if(DEFINED LIBRARY_OF_${dir})
            list(APPEND offences "${dir}: two libraries in one folder (${LIBRARY_OF_${dir}}, ${target})")
        endif()
        set(LIBRARY_OF_${dir} ${target})
        list(APPEND folders "${dir}")
    endif()
endforeach()

# The library folder a path lies in: the longest folder that is a prefix of it.
function(owner_of path out)
    set(best "")
    string(LENGTH "${best}" m)
    foreach(dir IN LISTS folders)
        string(FIND "${path}" "${dir}/" at)
        string(LENGTH "${dir}" n)
        if(at EQUAL 0 AND n GREATER m)
            set(best "${dir}")
            set(m ${n})
        endif()
    endforeach()
    set(${out} "${best}" PARENT_SCOPE)
endfunction()

# ---- links go downwards only
foreach(target IN LISTS libraries)
    list(FIND VELL_RULE_LAYERS "${VELL_RULE_DIR_${target}}" own)
    foreach(dep IN LISTS VELL_RULE_LINKS_${target})
        list(FIND VELL_RULE_LAYERS "${VELL_RULE_DIR_${dep}}" other)
        if(other GREATER_EQUAL own AND NOT dep STREQUAL target)
            list(APPEND offences "${target} links ${dep}, whose folder ${VELL_RULE_DIR_${dep}} is not below ${VELL_RULE_DIR_${target}} in VELL_LAYERS")
        endif()
    endforeach()
endforeach()

# ---- which targets compile each source
foreach(target IN LISTS VELL_RULE_TARGETS)
    foreach(source IN LISTS VELL_RULE_SOURCES_${target})
        string(MAKE_C_IDENTIFIER "${source}" id)
        list(APPEND COMPILED_BY_${id} ${target})
    endforeach()
endforeach()

# ---- every include of every file of a library folder
set(checked 0)
foreach(dir IN LISTS folders)
    file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${dir}/*.h" "${SOURCE_DIR}/${dir}/*.hpp"
         "${SOURCE_DIR}/${dir}/*.cpp" "${SOURCE_DIR}/${dir}/*.inc")
    foreach(file IN LISTS files)
        owner_of("${file}" home)
        if(NOT home STREQUAL dir)
            continue() # a library folder of its own below this one
        endif()
        string(MAKE_C_IDENTIFIER "${file}" id)
        set(users ${COMPILED_BY_${id}})
        if(NOT users)
            set(users ${LIBRARY_OF_${dir}})
        endif()
        get_filename_component(here "${file}" DIRECTORY)
        file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" included "${line}")
            # As the compiler does: beside the file first, then from the root of the checkout.
            if(EXISTS "${SOURCE_DIR}/${here}/${included}")
                get_filename_component(full "${SOURCE_DIR}/${here}/${included}" ABSOLUTE)
                file(RELATIVE_PATH included "${SOURCE_DIR}" "${full}")
            endif()
            owner_of("${included}" target_dir)
            if(target_dir STREQUAL "")
                continue() # not a header of a library (a test helper, a generated file elsewhere)
            endif()
            set(library ${LIBRARY_OF_${target_dir}})
            foreach(user IN LISTS users)
                if(NOT library IN_LIST VELL_RULE_ALLOWED_${user})
                    list(APPEND offences "${file} includes \"${included}\" of ${library}, which ${user} does not link")
                endif()
            endforeach()
            math(EXPR checked "${checked} + 1")
        endforeach()
    endforeach()
endforeach()

if(offences)
    list(LENGTH offences count)
    list(JOIN offences "\n  " text)
    message(FATAL_ERROR "The layer rule is broken (${count}):\n  ${text}\nSee the layer table in docs/architecture.md.")
endif()
message(STATUS "Layer rule: ${checked} includes checked, none reaches above its library.")
