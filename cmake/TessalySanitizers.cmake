# TESSALY_SANITIZE=ON builds every library, program and test with
# AddressSanitizer and UndefinedBehaviorSanitizer; the first memory error or
# undefined operation stops the process. The programs carry their sanitizer
# options and leak suppressions in themselves (SanitizerDefaults.cpp), so a
# program started by a service manager, through sudo or with a cleared
# environment is checked the same way as one started by a test.
option(TESSALY_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(TESSALY_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  # -O1 with line tables: the sanitizers' usual level, full stack traces with
  # file and line, and a build of the whole tree that takes far less time
  # than -O2 with full debug information.
  add_compile_options(-O1 -g1)
  # The instrumentation hides from gcc's flow analysis that a value is set
  # (false reports inside the standard library's regex and function); the
  # normal build keeps this warning.
  add_compile_options(-Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)

  # A program not built here (the stock sqlite3 shell) that loads a module of
  # ours needs this runtime loaded before anything else (LD_PRELOAD).
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE TESSALY_SANITIZER_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)

  # The suppressions file is read at configure time and compiled in.
  set(TESSALY_LSAN_SUPPRESSIONS_FILE ${CMAKE_CURRENT_LIST_DIR}/sanitizer/lsan.supp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TESSALY_LSAN_SUPPRESSIONS_FILE})
  file(READ ${TESSALY_LSAN_SUPPRESSIONS_FILE} TESSALY_LSAN_SUPPRESSIONS)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/sanitizer/SanitizerDefaults.cpp.in
                 ${CMAKE_BINARY_DIR}/sanitizer/SanitizerDefaults.cpp @ONLY)
  add_library(tessaly_sanitizer_defaults OBJECT ${CMAKE_BINARY_DIR}/sanitizer/SanitizerDefaults.cpp)
endif()

# Gives every executable under <folder> the sanitizer defaults (called once,
# after every folder was added).
function(tessaly_sanitize_executables folder)
  if(NOT TESSALY_SANITIZE)
    return()
  endif()
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:tessaly_sanitizer_defaults>)
    endif()
  endforeach()
  get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS subfolders)
    tessaly_sanitize_executables(${subfolder})
  endforeach()
endfunction()
