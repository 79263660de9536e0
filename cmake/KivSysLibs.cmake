# kiv_open_at_first_use(<pkg-config target>...): each target keeps giving
# its library's headers and compile flags to whatever links it, but the
# library itself is no longer on the link line: the functions come from
# platform/syslibs, which opens the library when one of them is first
# called. A library on the link line is mapped and relocated before main
# whether it is called or not, and a start-up without a display calls none
# of these.
function(kiv_open_at_first_use)
  foreach(_target ${ARGN})
    set_target_properties(${_target} PROPERTIES INTERFACE_LINK_LIBRARIES kiv_syslibs
                          INTERFACE_LINK_OPTIONS "" INTERFACE_LINK_DIRECTORIES "")
  endforeach()
endfunction()
