# What every program of tests that start the real executable needs
# (tests/app_exe, app_editors, app_hostile, app_launch, app_mainroad, app_quit, app_saving,
# app_toolbars, app_windows): the executable, the shared support for starting and driving
# it, and the window-manager stand-in. Split by area so that each program runs in a few minutes and
# they run side by side.
include_guard(GLOBAL)

# The windowed tests' stand-in for a window manager: it makes the atoms a
# desktop has and sends the close request a close button sends; it also
# runs a program under openbox, with the windowed tests' configuration.
add_executable(kiv_test_xwm ${CMAKE_CURRENT_LIST_DIR}/helpers/xwm.cpp)
target_link_libraries(kiv_test_xwm PRIVATE PkgConfig::KIV_X11)

function(kiv_executable_tests target)
  set(_here ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  target_sources(${target} PRIVATE ${_here}/executable_support.cpp)
  target_include_directories(${target} PRIVATE ${_here})
  target_compile_definitions(${target} PRIVATE
    KIV_EXECUTABLE="$<TARGET_FILE:kiv>"
    KIV_TEST_XWM="$<TARGET_FILE:kiv_test_xwm>"
    KIV_TEST_OUTPUT_DIR="${KIV_TEST_RESULTS}"
    KIV_TEST_OPENBOX_RC="${CMAKE_SOURCE_DIR}/tests/support/openbox-rc.xml"
    # A virtual display of its own (1280x1024) for each run of Kiv.
    KIV_XVFB_SESSION="${CMAKE_SOURCE_DIR}/tests/support/xvfb-session"
    # The shipped interface file, which the tests of a user's own commands
    # edit.
    KIV_SHIPPED_INTERFACES="${CMAKE_SOURCE_DIR}/interfaces"
    # Kiv's own start-up files, which an installed copy is given.
    KIV_SHIPPED_INIT="${CMAKE_SOURCE_DIR}/init")
  add_dependencies(${target} kiv kiv_test_xwm)
endfunction()
