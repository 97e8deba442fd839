// Compiled only to make the shared precompiled headers (cmake/VellBuild.cmake).
