# Writes the table that registry names are compared by: for each UTF-16 unit, the unit that stands for its
# case class. Run as cmake -DUNICODE_DATA=<UnicodeData.txt> -DOUTPUT=<file.cpp> -P generate.cmake.
#
# The registry compares names unit by unit after mapping each unit to its simple uppercase (field 12 of
# UnicodeData.txt), but only where that uppercase has the unit as its simple lowercase (field 13): mappings that
# do not go both ways (micro sign to capital mu, final sigma to capital sigma, dotless i to I, long s to S, the
# title-case digraphs) are not used, and such units stay as they are. A unit outside the BMP never appears here:
# the registry sees its two surrogates, which have no case. ASCII letters stand for their class in lower case, so that folded text still compares equal to
# lower-case ASCII words; nothing else maps to a lower-case ASCII letter, so classes stay apart.
#
# Layout: two stages over the BMP. blockOf[unit >> 6] picks a block of 64 deltas, and the unit's
# representative is (unit + delta) mod 65536. Equal blocks are stored once; block 0 is all zero.
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${UNICODE_DATA}")
  message(FATAL_ERROR "no Unicode data at \"${UNICODE_DATA}\" (package unicode-data; run scripts/setup)")
endif()

# BMP lines whose uppercase or lowercase field is set; fields 12 and 13 are the last but one and two.
file(STRINGS "${UNICODE_DATA}" lines REGEX
     "^[0-9A-F][0-9A-F][0-9A-F][0-9A-F];([^;]*;)+([0-9A-F]+;[0-9A-F]*|;[0-9A-F]+);[0-9A-F]*$")
set(units)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([0-9A-F]+);.*;([0-9A-F]*);([0-9A-F]*);[0-9A-F]*$")
    message(FATAL_ERROR "unexpected line in ${UNICODE_DATA}: ${line}")
  endif()
  set(unit ${CMAKE_MATCH_1})
  set(upper_${unit} ${CMAKE_MATCH_2})
  set(lower_${unit} ${CMAKE_MATCH_3})
  list(APPEND units ${unit})
endforeach()
list(LENGTH units count)
if(count LESS 1000)
  message(FATAL_ERROR "only ${count} case mappings in ${UNICODE_DATA}")
endif()

# The representative of each unit that has one other than itself, by block.
set(blocks)
foreach(unit IN LISTS units)
  set(upper ${upper_${unit}})
  if(NOT upper MATCHES "^[0-9A-F][0-9A-F][0-9A-F][0-9A-F]$" OR NOT "${lower_${upper}}" STREQUAL unit)
    continue()  # no uppercase, one outside the BMP, or one that does not map back
  endif()
  math(EXPR value "0x${unit}")
  math(EXPR rep "0x${upper}")
  if(rep GREATER_EQUAL 0x41 AND rep LESS_EQUAL 0x5A)
    math(EXPR rep "${rep} + 0x20")
  endif()
  if(NOT rep EQUAL value)
    set(rep_${value} ${rep})
    math(EXPR block "${value} >> 6")
    list(APPEND blocks ${block})
  endif()
endforeach()
foreach(value RANGE 0x41 0x5A)  # the upper-case ASCII letters stand for their class in lower case
  math(EXPR rep_${value} "${value} + 0x20")
endforeach()
list(APPEND blocks 1)
list(REMOVE_DUPLICATES blocks)

# Stage 2: distinct blocks of deltas; stage 1: one block number per 64 units.
set(zero "")
foreach(i RANGE 63)
  string(APPEND zero "0,")
endforeach()
set(stored "${zero}")
set(blockTexts)
foreach(block RANGE 1023)
  set(number 0)
  list(FIND blocks ${block} used)
  if(NOT used EQUAL -1)
    set(text "")
    math(EXPR first "${block} << 6")
    math(EXPR last "${first} + 63")
    foreach(value RANGE ${first} ${last})
      if(DEFINED rep_${value})
        math(EXPR delta "(${rep_${value}} - ${value} + 0x10000) % 0x10000")
        string(APPEND text "${delta},")
      else()
        string(APPEND text "0,")
      endif()
    endforeach()
    if(NOT text STREQUAL zero)
      list(FIND blockTexts "${text}" found)
      if(found EQUAL -1)
        list(LENGTH blockTexts found)
        list(APPEND blockTexts "${text}")
        string(APPEND stored "\n    ${text}")
      endif()
      math(EXPR number "${found} + 1")
    endif()
  endif()
  string(APPEND stage1 "${number},")
  math(EXPR column "${block} % 32")
  if(column EQUAL 31)
    string(APPEND stage1 "\n    ")
  endif()
endforeach()
list(LENGTH blockTexts distinct)
math(EXPR distinct "${distinct} + 1")
if(distinct GREATER 256)
  message(FATAL_ERROR "${distinct} distinct blocks do not fit the one-byte block numbers")
endif()
math(EXPR units2 "${distinct} * 64")

file(WRITE "${OUTPUT}.new" "// Generated at build time from UnicodeData.txt by cmake/foldtable/generate.cmake; do not edit.
#include \"regscout/regfile/foldtable.h\"

namespace regscout::regfile::foldtable {

const uint8_t blockOf[1024] = {
    ${stage1}};

const uint16_t deltas[${units2}] = {
    ${stored}};

}  // namespace regscout::regfile::foldtable
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
