# The small programs two tests start, built with the tests for Linux and for
# Windows alike: the OCR engine's stand-in setup program that the download
# test serves and runs, and the program the background-process tests start.
# `prefix` goes before each program's path in the test's definition: the
# Windows tests run under wine, which shows the Linux file system as drive Z:.
function(talmyr_add_test_standins prefix)
  add_executable(setup_standin ${CMAKE_CURRENT_SOURCE_DIR}/vision/setup_standin.cpp)
  add_dependencies(vision_ocr_download_test setup_standin)
  target_compile_definitions(vision_ocr_download_test PRIVATE SETUP_STANDIN="${prefix}$<TARGET_FILE:setup_standin>")
  add_executable(background_standin ${CMAKE_CURRENT_SOURCE_DIR}/core/background_standin.cpp)
  add_dependencies(core_background_process_test background_standin)
  target_compile_definitions(core_background_process_test PRIVATE
                             BACKGROUND_STANDIN="${prefix}$<TARGET_FILE:background_standin>")
endfunction()

# The program the crash hook test `test_target` starts: linked with the
# window's start-up library, whose hooks it installs before it crashes.
function(talmyr_add_crash_probe test_target prefix)
  add_executable(crash_probe ${PROJECT_SOURCE_DIR}/tests/app/shell/crash_probe.cpp)
  target_link_libraries(crash_probe PRIVATE talmyr_shell)
  add_dependencies(${test_target} crash_probe)
  target_compile_definitions(${test_target} PRIVATE CRASH_PROBE="${prefix}$<TARGET_FILE:crash_probe>")
endfunction()
