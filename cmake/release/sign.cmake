# Authenticode signing of a Windows program with osslsigncode, from the key and certificate files named by
# SCOUT_SIGN_KEY and SCOUT_SIGN_CERT (PEM; SCOUT_SIGN_PASS names a file holding the key's password, if any).
# No time stamp unless SCOUT_SIGN_TIMESTAMP_URL names a time-stamp server: a signature without one needs
# no network and stays valid as long as the certificate does.
#   cmake -DFILE=<program.exe> -P sign.cmake      signs one file in place (scripts and tests)

# True when a key and a certificate are given.
function(scout_signing_wanted out)
  if(NOT "$ENV{SCOUT_SIGN_KEY}" STREQUAL "" AND NOT "$ENV{SCOUT_SIGN_CERT}" STREQUAL "")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(scout_sign file)
  find_program(osslsigncode osslsigncode REQUIRED)
  get_filename_component(name ${file} NAME_WE)
  set(args sign -h sha256 -n ${name} -certs $ENV{SCOUT_SIGN_CERT} -key $ENV{SCOUT_SIGN_KEY})
  if(NOT "$ENV{SCOUT_SIGN_PASS}" STREQUAL "")
    list(APPEND args -readpass $ENV{SCOUT_SIGN_PASS})
  endif()
  if(NOT "$ENV{SCOUT_SIGN_TIMESTAMP_URL}" STREQUAL "")
    list(APPEND args -ts $ENV{SCOUT_SIGN_TIMESTAMP_URL})
  endif()
  execute_process(COMMAND ${osslsigncode} ${args} -in ${file} -out ${file}.signed
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    file(REMOVE ${file}.signed)
    message(FATAL_ERROR "signing ${file} failed:\n${output}")
  endif()
  file(RENAME ${file}.signed ${file})
  message(STATUS "signed ${name}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED FILE)
  scout_signing_wanted(wanted)
  if(NOT wanted)
    message(FATAL_ERROR "set SCOUT_SIGN_KEY and SCOUT_SIGN_CERT to sign")
  endif()
  scout_sign(${FILE})
endif()
