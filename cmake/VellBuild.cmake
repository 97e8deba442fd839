# What keeps a cold build short on a small machine (CI has two processors and an empty compiler cache):
# a fast linker, debug information the linker does not copy, and precompiled headers shared between the
# targets whose flags allow it.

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

# ---- compiler cache --------------------------------------------------------------------------------
# ccache caches compilations that use a precompiled header only when told that the header's macros and
# time stamps may be trusted (and, with gcc, with -fpch-preprocess). Set here, so that every way of
# building (scripts, a bare ninja) shares the cache the same way.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(launcher env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
                 "${CCACHE_PROGRAM}")
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
    endif()
endif()

# ---- precompiled headers ---------------------------------------------------------------------------
# Four shared headers, each made once by a small target of its own and reused by every target of its
# kind: a compiler takes a precompiled header only where the flags match (position-independent code for
# libraries, executable code for programs) and the macros defined when it was made are defined alike
# (more macros are fine). So the owners define nothing beyond what Qt and GoogleTest give every user.
option(VELL_PCH "Use precompiled headers" ON)

set(VELL_PCH_STD
    <algorithm> <array> <atomic> <cmath> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <exception>
    <filesystem> <functional> <map> <memory> <mutex> <optional> <set> <stdexcept> <string> <string_view>
    <unordered_map> <utility> <vector>)
set(VELL_PCH_QT_WIDGETS
    <QAction> <QApplication> <QCheckBox> <QComboBox> <QCoreApplication> <QDialog> <QDialogButtonBox>
    <QGridLayout> <QGroupBox> <QGuiApplication> <QHBoxLayout> <QImage> <QKeyEvent> <QLabel> <QLineEdit>
    <QListWidget> <QMenu> <QMouseEvent> <QPainter> <QPointer> <QPushButton> <QScrollBar> <QSpinBox>
    <QString> <QTimer> <QToolButton> <QVBoxLayout> <QWidget>)
set(VELL_PCH_GTEST <gtest/gtest.h> <gmock/gmock.h>)

if(VELL_PCH)
    # Libraries without widgets: the standard library.
    add_library(vell_pch_core OBJECT "${CMAKE_SOURCE_DIR}/cmake/pch/Empty.cpp")
    target_precompile_headers(vell_pch_core PRIVATE ${VELL_PCH_STD})
    # Libraries with widgets: the standard library and the Qt headers most of them include.
    add_library(vell_pch_widgets OBJECT "${CMAKE_SOURCE_DIR}/cmake/pch/Empty.cpp")
    target_link_libraries(vell_pch_widgets PRIVATE Qt6::Widgets)
    target_precompile_headers(vell_pch_widgets PRIVATE ${VELL_PCH_STD} ${VELL_PCH_QT_WIDGETS})
endif()

# vell_precompile(<target> core|widgets): the library <target> reuses the shared header of its kind.
function(vell_precompile target kind)
    if(VELL_PCH AND TARGET vell_pch_${kind})
        target_precompile_headers(${target} REUSE_FROM vell_pch_${kind})
    endif()
endfunction()
