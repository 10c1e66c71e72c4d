# check_board_image.cmake: checks the packed RP2350 image of the verifier board.
#   cmake -DUF2PACK=... -DIMAGE=halyx_verifier.uf2 -DBINARY=halyx_verifier.bin -P check_board_image.cmake
# The UF2 file must pass uf2pack's check with its account-id block found once, 64-byte aligned, in a
# file whose blocks are all for the RP2350 Arm secure family; the flash contents must open with a
# vector table the core can start from and carry the IMAGE_DEF block in their first 4 KiB.

# The chip's memory map and UF2 family, as numbers for if()'s comparisons.
math(EXPR sram_start "0x20000000" OUTPUT_FORMAT DECIMAL)
math(EXPR sram_end "0x20082000" OUTPUT_FORMAT DECIMAL)
math(EXPR flash_start "0x10000000" OUTPUT_FORMAT DECIMAL)
math(EXPR flash_end "0x10400000" OUTPUT_FORMAT DECIMAL)
math(EXPR rp2350_arm_secure "0xe48bff59" OUTPUT_FORMAT DECIMAL)

function(fail text)
  message(FATAL_ERROR "${text}")
endfunction()

# Little-endian 32-bit word at byte `offset` of a hex dump, as a number.
function(word_at hex offset out)
  math(EXPR at "${offset} * 2")
  set(value "")
  foreach(byte 3 2 1 0)
    math(EXPR position "${at} + ${byte} * 2")
    string(SUBSTRING "${hex}" ${position} 2 part)
    string(APPEND value "${part}")
  endforeach()
  math(EXPR number "0x${value}" OUTPUT_FORMAT DECIMAL)
  set(${out} ${number} PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${UF2PACK} --check --account-block ${IMAGE}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}${errors}")
if(NOT status EQUAL 0)
  fail("uf2pack refused the image")
endif()
if(NOT output MATCHES "account-id block at 0x([0-9a-f]+) in block ([0-9]+)")
  fail("uf2pack did not report the account-id block")
endif()
math(EXPR remainder "0x${CMAKE_MATCH_1} % 64")
if(NOT remainder EQUAL 0)
  fail("the account-id block at 0x${CMAKE_MATCH_1} is not 64-byte aligned")
endif()

file(READ ${IMAGE} uf2 HEX)
# The magic "HALYXDM-CFG-V1" and two zero bytes; the program patches the first match in the file.
string(REGEX MATCHALL "48414c5958444d2d4346472d56310000" magics "${uf2}")
list(LENGTH magics magic_count)
if(NOT magic_count EQUAL 1)
  fail("the account-id magic occurs ${magic_count} times in the UF2 file")
endif()
string(LENGTH "${uf2}" uf2_digits)
math(EXPR blocks "${uf2_digits} / 1024")
math(EXPR last "${blocks} - 1")
foreach(block RANGE ${last})
  math(EXPR offset "${block} * 512 + 28")
  word_at("${uf2}" ${offset} family)
  if(NOT family EQUAL rp2350_arm_secure)
    fail("UF2 block ${block} is not for the RP2350 Arm secure family")
  endif()
endforeach()

file(READ ${BINARY} bin HEX LIMIT 4096)
word_at("${bin}" 0 stack_top)
word_at("${bin}" 4 reset)
if(stack_top LESS sram_start OR stack_top GREATER sram_end)
  fail("the initial stack pointer is not in the RP2350's SRAM")
endif()
math(EXPR thumb "${reset} & 1")
if(reset LESS flash_start OR reset GREATER_EQUAL flash_end OR NOT thumb EQUAL 1)
  fail("the reset vector does not point at Thumb code in flash")
endif()
# Start marker, IMAGE_TYPE (executable, secure, Arm, RP2350), LAST, link to itself, end marker.
string(FIND "${bin}" "d3deffff42012110ff01000000000000793512ab" image_def)
math(EXPR misaligned "${image_def} % 8")
if(image_def EQUAL -1 OR NOT misaligned EQUAL 0)
  fail("no IMAGE_DEF block for an Arm secure RP2350 executable in the first 4 KiB")
endif()
message("account-id block 64-byte aligned, ${blocks} blocks for the RP2350 Arm secure family, "
        "vector table and IMAGE_DEF block in place")
