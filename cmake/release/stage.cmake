# Runs inside CPack on the staged bundle, before it is zipped: signs the programs when a key is given,
# writes SHA256SUMS over every file, and dates every file at SOURCE_DATE_EPOCH so that the zip of a
# reproducible build is reproducible too.
include(${CMAKE_CURRENT_LIST_DIR}/sign.cmake)
set(stage ${CPACK_TEMPORARY_DIRECTORY})
if(NOT IS_DIRECTORY ${stage})
  message(FATAL_ERROR "no staged bundle at '${stage}'")
endif()

scout_signing_wanted(wanted)
if(wanted)
  foreach(program filescout regscout)
    scout_sign(${stage}/${program}.exe)
  endforeach()
else()
  message(WARNING "SCOUT_SIGN_KEY and SCOUT_SIGN_CERT are not set: the programs are NOT signed")
endif()

file(GLOB_RECURSE files RELATIVE ${stage} ${stage}/*)
list(SORT files)
set(sums "")
foreach(f ${files})
  file(SHA256 ${stage}/${f} sum)
  string(APPEND sums "${sum}  ${f}\n")
endforeach()
file(WRITE ${stage}/SHA256SUMS "${sums}")

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  file(GLOB_RECURSE entries LIST_DIRECTORIES TRUE ${stage}/*)
  execute_process(COMMAND touch -h -d @$ENV{SOURCE_DATE_EPOCH} ${stage} ${entries} COMMAND_ERROR_IS_FATAL ANY)
endif()
