# kiv_library(NAME folder DEPS ...): one static library from every .cpp of a
# subsystem folder; the folder's CMakeLists names only what it links against.
set(KIV_LIBRARIES "" CACHE INTERNAL "")
function(kiv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(${name} STATIC ${_sources})
  target_link_libraries(${name} PUBLIC kiv_options ${ARG_DEPS})
  set(KIV_LIBRARIES ${KIV_LIBRARIES} ${name} CACHE INTERNAL "")
endfunction()
