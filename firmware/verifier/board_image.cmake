# board_image.cmake: the verifier board's Cortex-M33 images (m33/), built as a separate cross build
# with Debian's arm-none-eabi toolchain. The RP2350 image is packed into UF2 with the host-built
# uf2pack and copied next to the halyxdm program, where the program looks for its base firmware.
# A machine without the toolchain configures as before, without these targets and their tests.
if(NOT HALYX_BOARD_IMAGE)
  return()
endif()
find_program(HALYX_ARM_GCC arm-none-eabi-gcc)
find_program(HALYX_ARM_OBJCOPY arm-none-eabi-objcopy)
if(NOT HALYX_ARM_GCC OR NOT HALYX_ARM_OBJCOPY)
  message(STATUS "arm-none-eabi-gcc not found: the verifier board's images and their tests are skipped "
                 "(scripts/bootstrap installs gcc-arm-none-eabi)")
  return()
endif()

include(ExternalProject)
set(m33_binary_dir ${CMAKE_CURRENT_BINARY_DIR}/m33)
set(m33_launcher)
if(CMAKE_C_COMPILER_LAUNCHER)
  set(m33_launcher -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER})
endif()
# The cross build keeps its own flags: none of the host's (sanitizers included) apply to the board.
ExternalProject_Add(hv_m33_build
  SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/m33
  BINARY_DIR ${m33_binary_dir}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_SOURCE_DIR}/m33/arm-none-eabi.cmake
             -DCMAKE_C_COMPILER=${HALYX_ARM_GCC} -DCMAKE_OBJCOPY=${HALYX_ARM_OBJCOPY} ${m33_launcher}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${m33_binary_dir}/halyx_verifier.elf ${m33_binary_dir}/halyx_verifier.bin
                   ${m33_binary_dir}/halyx_verifier_selftest.elf)

set(board_bin ${m33_binary_dir}/halyx_verifier.bin)
set(board_uf2 ${CMAKE_CURRENT_BINARY_DIR}/halyx_verifier.uf2)
# halyxdm is built in the app folder of the build tree (app/CMakeLists.txt).
set(program_uf2 ${CMAKE_BINARY_DIR}/app/halyx-verifier.uf2)
add_custom_command(OUTPUT ${board_uf2} ${program_uf2}
  COMMAND uf2pack --account-block ${board_bin} ${board_uf2}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/app
  COMMAND ${CMAKE_COMMAND} -E copy ${board_uf2} ${program_uf2}
  DEPENDS uf2pack hv_m33_build ${board_bin}
  COMMENT "Packing the verifier board's RP2350 image into UF2")
add_custom_target(halyx_verifier ALL DEPENDS ${board_uf2} ${program_uf2})
add_custom_target(halyx_verifier_selftest ALL DEPENDS hv_m33_build)
set_target_properties(halyx_verifier PROPERTIES
  HALYX_BOARD_BIN ${board_bin} HALYX_BOARD_UF2 ${board_uf2} HALYX_PROGRAM_UF2 ${program_uf2})
set_target_properties(halyx_verifier_selftest PROPERTIES
  HALYX_SELFTEST_ELF ${m33_binary_dir}/halyx_verifier_selftest.elf)
