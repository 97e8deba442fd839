# What keeps a cold build short on a small machine (CI has two processors and an empty compiler cache):
# a fast linker, debug information the linker does not copy, and only line tables in the test and
# benchmark programs (vell_line_tables_only).

# ---- linker: mold, else lld, else the compiler's default ------------------------------------------
# Linking a test program with debug information is most of an incremental build; mold or lld do it
# several times faster than the default linker. VELL_LINKER=default keeps the compiler's own.
set(VELL_LINKER "auto" CACHE STRING "Linker: auto (mold, else lld), mold, lld or default")
include(CheckLinkerFlag)
set(VELL_LINKER_USED "default")
if(VELL_LINKER STREQUAL "auto")
    set(candidates mold lld)
elseif(VELL_LINKER STREQUAL "default")
    set(candidates)
else()
    set(candidates ${VELL_LINKER})
endif()
foreach(linker IN LISTS candidates)
    check_linker_flag(CXX "-fuse-ld=${linker}" VELL_HAVE_LD_${linker})
    if(VELL_HAVE_LD_${linker})
        add_link_options("-fuse-ld=${linker}")
        set(VELL_LINKER_USED ${linker})
        break()
    endif()
endforeach()
message(STATUS "Linker: ${VELL_LINKER_USED}")

# ---- debug information: kept beside the objects (.dwo), never copied into programs --------------
# Full debug information in every object made each test program's link read and write hundreds of
# megabytes; split DWARF leaves it in the .dwo files, where gdb and the sanitizers' symbolizer find it.
option(VELL_SPLIT_DWARF "Keep debug information in .dwo files beside the objects" ON)
if(VELL_SPLIT_DWARF AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-gsplit-dwarf>)
endif()

# A build made only to be tested (CI) needs no more than line tables anywhere: VELL_DEBUG_INFO=lines
# (scripts/build.sh takes it from the environment; .ci/run sets it). Full debug information is about a
# third of compiling a library file.
set(VELL_DEBUG_INFO "full" CACHE STRING "Debug information: full, or lines (line tables only)")
set_property(CACHE VELL_DEBUG_INFO PROPERTY STRINGS full lines)
if(VELL_DEBUG_INFO STREQUAL "lines" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
endif()

# The test and benchmark programs' own files: line tables only (-g1), enough for a failure's or a
# sanitizer's stack with files and lines. Full debug information of their many assertion macros was
# about 40 % of compiling them; the libraries they test keep full debug information.
function(vell_line_tables_only target)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
    endif()
endfunction()

# The test programs' own files are compiled without optimisation in every build: a test's time is spent in
# the libraries it drives, which keep the build's optimisation, and the files are mostly GoogleTest's
# assertion macros, which an optimiser works hard on for nothing. A batch of test_raster took 54.8 s of
# processor time at -O2, 38.8 s at -O1 and 27.5 s at -O0 (gcc, line tables only).
function(vell_test_program target)
    vell_line_tables_only(${target})
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O0>)
    endif()
endfunction()

# ---- precompiled headers -------------------------------------------------------------------------
# With clang (the sanitizer build) parsing the standard and Qt headers is most of compiling a file of the
# window layers: each of those libraries compiles them once (vell_precompile), a test file of them took
# 7.6 s and 3.4 s with them. gcc's precompiled headers are 100-300 MB read by every file: in a cold
# two-processor build the dialogs took as long with them as without, and making them cost 8 % of the
# build, so the gcc build has none. Only headers from outside the project: a change of our own headers
# never rebuilds a precompiled one. VELL_PCH=OFF builds without them.
option(VELL_PCH "Precompile the standard and Qt headers of the window layers (clang)" ON)
set(VELL_PCH_STD
    <algorithm> <array> <atomic> <cmath> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem>
    <functional> <map> <memory> <mutex> <set> <string> <string_view> <vector>)
set(VELL_PCH_WIDGETS
    <QAction> <QApplication> <QCheckBox> <QComboBox> <QDialog> <QDialogButtonBox> <QDir> <QFileInfo>
    <QGridLayout> <QGroupBox> <QHBoxLayout> <QImage> <QLabel> <QLineEdit> <QListWidget> <QMainWindow>
    <QMdiArea> <QMdiSubWindow> <QMenu> <QMouseEvent> <QPainter> <QPushButton> <QScrollBar> <QSettings>
    <QSpinBox> <QString> <QTimer> <QToolButton> <QTreeWidget> <QVBoxLayout> <QWidget>)
# vell_precompile(<target>): the standard and Qt Widgets' headers, for a library of several files.
function(vell_precompile target)
    if(NOT VELL_PCH OR NOT TARGET ${target} OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH sources count)
    if(count LESS 4)
        return()
    endif()
    target_precompile_headers(${target} PRIVATE ${VELL_PCH_STD} ${VELL_PCH_WIDGETS})
endfunction()

# ---- files in batches ------------------------------------------------------------------------------
# A test file, and a dialog's, is mostly the headers it includes and the inline code they bring
# (GoogleTest's, Qt's and the image classes' templates); compiled eight to a batch (the test programs,
# the dialogs' library), each batch parses and generates them once: about a third of the time. So a name
# at namespace level in one file of such a target must not be another file's too (two `Side` constants,
# two `MakeCheck` helpers): give it the file's own wording (`layers.BatchNames` checks).
# VELL_BATCHES=OFF compiles each file alone.
option(VELL_BATCHES "Compile the test programs' and the dialogs' files in batches of eight" ON)
function(vell_unity_batches target)
    if(VELL_BATCHES)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
        # gcc takes a type of a file's anonymous namespace, included into a batch, for one leaking out of
        # its file; it is the file's own, as before.
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
        endif()
    endif()
endfunction()

# ---- compiler cache --------------------------------------------------------------------------------
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()
