# `Vell` runs command scripts without a window: neither it nor anything it loads may be a Qt, ICU, GUI,
# window, printing, network, scanner, X11, font or OpenGL library, whose loading is most of a script's
# start-up (the scripts that need the GUI go to the window program). With the C++ runtime linked in
# (-DSTATIC_RUNTIME=ON) the program itself needs no libstdc++ or libgcc_s, and nothing it loads may need
# libstdc++. cmake -DPROGRAM=<Vell> [-DSTATIC_RUNTIME=ON] -P <this file>
execute_process(COMMAND ldd "${PROGRAM}" OUTPUT_VARIABLE loaded RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "ldd cannot read ${PROGRAM}")
endif()
string(REGEX MATCHALL "[^\t\n ]+\\.so[^\t\n ]*" libraries "${loaded}")
message(STATUS "${PROGRAM} loads: ${libraries}")
foreach(library IN ITEMS Qt6Core libicuuc libicui18n libicudata Qt6Gui Qt6Widgets Qt6PrintSupport Qt6Network Qt6DBus libdbus libsane libX11 libxcb
                        libxkbcommon libGL libGLX libEGL libOpenGL libfontconfig libfreetype libharfbuzz libpng)
    if(libraries MATCHES "(^|;|/)(lib)?${library}[.-]")
        message(FATAL_ERROR "${PROGRAM} loads ${library}, which only the window program needs")
    endif()
endforeach()
# libtiff and the compression libraries it brings are loaded when a TIFF is first read or written.
foreach(library IN ITEMS libtiff libwebp libLerc libjbig)
    if(libraries MATCHES "(^|;|/)${library}[.-]")
        message(FATAL_ERROR "${PROGRAM} loads ${library} at start-up, before any TIFF is read or written")
    endif()
endforeach()
if(STATIC_RUNTIME)
    execute_process(COMMAND readelf -d "${PROGRAM}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "readelf cannot read ${PROGRAM}")
    endif()
    string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed "${dynamic}")
    if(needed MATCHES "libstdc\\+\\+|libgcc_s")
        message(FATAL_ERROR "${PROGRAM} needs the shared C++ runtime: ${needed}")
    endif()
    # Nothing it loads is C++: the runtime in the program is the only one.
    if(libraries MATCHES "(^|;|/)libstdc\\+\\+[.]")
        message(FATAL_ERROR "${PROGRAM} loads a shared C++ library besides its own runtime: ${libraries}")
    endif()
endif()
