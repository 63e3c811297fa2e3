# The Qt-free tests built for Windows (scripts/build-windows --tests) and run
# under wine by scripts/test-windows. Included by tests/CMakeLists.txt instead
# of the Linux list when cross-building.
#
# The device tests (DeviceTest, support/adb_fixture.h, and the bot on a
# device, support/device_bot_fixture.h) run against Debian's adb server and
# the Linux devsim program, both started from the test under wine; the test
# drives the emulator over devsim's controller connection, and devsim reads
# the test's fake clock over it (support/remote_emulator.h).
#
# Left out, and why:
# - tests that draw with textrender or templategen, or hold the simulated
#   emulator, in their own process (tests/devsim/, the e2e and world tests,
#   the other tools' tests, ocr_test and the rally screen tests): those three
#   are Linux tools, as they need OpenCV's freetype module;
# - the map search tests (managers/map_search_manager_test): they change the
#   screen from inside the device's handling of a command (a command
#   listener), which runs in devsim's process, before the device answers;
# - tests of POSIX behaviour itself (fork, signals, permissions, inotify, the
#   glibc allocator, the OpenMP thread teams that the Windows Tesseract is built without);
# - the host layers' Windows side, which scripts/check-windows already runs.
find_package(GTest REQUIRED)
set(TALMYR_TEST_HOST_ROOT "" CACHE PATH "The Linux build whose synthetic templates the tests read")
if(NOT TALMYR_TEST_HOST_ROOT)
  message(FATAL_ERROR "TALMYR_TEST_HOST_ROOT: the Linux build (scripts/build) the Windows tests read templates from")
endif()

add_library(test_support STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/support/temp_dir.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/accepting_listener.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/http_test_server.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/scenario_json.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/startup_log_reader.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/adb_fixture.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/remote_emulator.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/champion_world.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/daily_world.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/truce_world.cpp)
# devsim.h for the emulator's options and records: the device tests drive the
# Linux devsim program over its controller connection (support/remote_emulator.h).
target_include_directories(test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tools/devsim)
target_link_libraries(test_support PUBLIC talmyr_core GTest::gtest)
# wine shows the Linux file system as drive Z:.
set(WINDOWS_TEST_DEFINITIONS TALMYR_SOURCE_DIR="Z:${PROJECT_SOURCE_DIR}" TALMYR_BINARY_DIR="Z:${TALMYR_TEST_HOST_ROOT}")
target_compile_definitions(test_support PRIVATE ${WINDOWS_TEST_DEFINITIONS})

set(WINDOWS_SUITE
  controller/bot_device_test controller/connect_failure_test controller/game_start_test controller/bot_settings_test controller/chore_tables_test controller/bot_services_test controller/bot_test controller/click_verify_test controller/device_error_streak_test
  controller/game_day_clock_test controller/keep_finder_test controller/main_loop_test controller/recovery_test controller/recovery_offline_test controller/screen_memo_test controller/sleep_plan_test controller/relaunch_plan_test
  core/background_process_test core/clock_test core/pacific_time_test core/py_format_test core/sha256_test core/unicode_text_test core/utf8_test
  device/adb_client_faults_test device/adb_client_test device/adb_client_recovery_test tools/devicectl_device_test device/adb_client_unconnected_test device/adb_wire_test
  device/reference_screen_test device/screenshot_decode_test device/host_inventory_parsers_test device/capture_buffers_test
  managers/bubble_manager_test managers/bubble_schedule_test managers/champion_manager_test managers/champion_schedule_test
  managers/daily_activity_manager_test managers/daily_activity_steps_test
  managers/egg_rules_test managers/map_search_steps_test managers/preset_slots_test managers/rally_card_test
  managers/rally_manager_test managers/rally_regions_test managers/rally_steps_test managers/rally_timer_test
  settings/account_record_test settings/py_json_test app/model/scroll_geometry_test app/shell/native_crash_test
  app/shell/program_folder_test
  net/http_download_test
  tools/war_report_test
  vision/image_limits_test vision/leptonica_messages_test vision/ocr_data_folder_test vision/ocr_download_test vision/ocr_engine_test
  vision/ocr_provision_test vision/ocr_rules_test
  vision/scoring_pool_test vision/template_matching_test vision/template_store_test)

set(WINDOWS_TEST_LIST "")
foreach(entry ${WINDOWS_SUITE})
  get_filename_component(area ${entry} DIRECTORY)
  string(REPLACE "/" "_" area "${area}")
  get_filename_component(name ${entry} NAME)
  set(target ${area}_${name})
  add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${entry}.cpp)
  target_link_libraries(${target} PRIVATE talmyr_core test_support GTest::gtest_main GTest::gmock)
  if(TARGET warreport_lib)
    target_link_libraries(${target} PRIVATE warreport_lib)
  endif()
  target_compile_definitions(${target} PRIVATE ${WINDOWS_TEST_DEFINITIONS})
  list(APPEND WINDOWS_TEST_LIST ${target})
endforeach()
# The start-up's paths (app/shell) are a library of their own, above the core.
target_link_libraries(app_shell_program_folder_test PRIVATE talmyr_shell)
# The programs two tests start: Windows programs here too.
include(${PROJECT_SOURCE_DIR}/cmake/test_standins.cmake)
talmyr_add_test_standins("Z:")
# The crash hooks of the window's start-up, through a program that crashes.
target_link_libraries(app_shell_native_crash_test PRIVATE talmyr_shell)
talmyr_add_crash_probe(app_shell_native_crash_test "Z:")
add_dependencies(tools_devicectl_device_test devicectl)
target_compile_definitions(tools_devicectl_device_test PRIVATE DEVICECTL_PROGRAM="Z:$<TARGET_FILE:devicectl>")
add_custom_target(windows_tests DEPENDS ${WINDOWS_TEST_LIST})
# Tests of a program in the list that cannot run under wine, and why:
# - KilledServerIsStartedAgainAndTheDeviceConnectedAgain: with the server
#   killed under it and no adb path, the client looks for adb on the PATH,
#   where wine has no adb.exe, so it has none to start.
set(WINDOWS_SKIPPED_TESTS
  device_adb_client_recovery_test "AdbClientRecoveryTest.KilledServerIsStartedAgainAndTheDeviceConnectedAgain")
# The programs scripts/test-windows runs, one a line, with a gtest filter
# where some of their tests are left out.
set(WINDOWS_TEST_LINES "")
foreach(target ${WINDOWS_TEST_LIST})
  set(line "${target}.exe")
  list(FIND WINDOWS_SKIPPED_TESTS ${target} at)
  if(at GREATER -1)
    math(EXPR at "${at} + 1")
    list(GET WINDOWS_SKIPPED_TESTS ${at} skipped)
    set(line "${line} --gtest_filter=-${skipped}")
  endif()
  string(APPEND WINDOWS_TEST_LINES "${line}\n")
endforeach()
string(REGEX REPLACE "\n$" "" WINDOWS_TEST_LINES "${WINDOWS_TEST_LINES}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/windows_tests.txt "${WINDOWS_TEST_LINES}\n")
