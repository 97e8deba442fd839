# `Vell` runs command scripts without a window: it must not load the window, printing, network or
# scanner libraries, whose loading is most of a script's start-up. cmake -DPROGRAM=<Vell> -P <this file>
execute_process(COMMAND readelf -d "${PROGRAM}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "readelf cannot read ${PROGRAM}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
message(STATUS "${PROGRAM} needs: ${needed}")
foreach(library IN ITEMS Qt6Widgets Qt6PrintSupport Qt6Network Qt6DBus libsane libX11 libxcb libGL)
    if(needed MATCHES "\\[${library}[.-]")
        message(FATAL_ERROR "${PROGRAM} loads ${library}, which only the window program needs")
    endif()
endforeach()
