# The host library's sources (functions of bytes that never throw, no
# files): one list for the desktop build (host/CMakeLists.txt, library
# host_core) and the page's (web/CMakeLists.txt, page.wasm).
file(GLOB host_core_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*.cpp")
