# Works out the key pair of launcher pack signing from the two build settings:
#   VELMORA_PACK_KEY_HEX   the public key compiled into the launcher (hex)
#   VELMORA_PACK_KEY_FILE  the private key the build's packs are signed with,
#                          or "" when the build only verifies (a studio that
#                          signs its packs elsewhere)
# With neither setting given, a development key pair is generated into the
# build folder once; it never leaves it.
find_program(VELMORA_OPENSSL_PROGRAM openssl REQUIRED)

set(VELMORA_PACK_KEY_FILE "${VELMORA_PACK_SIGNING_KEY}")
if(VELMORA_PACK_KEY_FILE STREQUAL "" AND VELMORA_PACK_PUBLIC_KEY STREQUAL "")
  set(VELMORA_PACK_KEY_FILE ${CMAKE_BINARY_DIR}/keys/pack_signing_development.pem)
  if(NOT EXISTS ${VELMORA_PACK_KEY_FILE})
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/keys)
    # genpkey writes private keys readable by their owner only.
    execute_process(COMMAND ${VELMORA_OPENSSL_PROGRAM} genpkey -algorithm ed25519 -out ${VELMORA_PACK_KEY_FILE}
                    RESULT_VARIABLE _result ERROR_VARIABLE _error)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR "Could not generate the development pack signing key: ${_error}")
    endif()
    message(STATUS "Generated a development pack signing key: ${VELMORA_PACK_KEY_FILE}")
  endif()
endif()

if(NOT VELMORA_PACK_KEY_FILE STREQUAL "")
  if(NOT EXISTS ${VELMORA_PACK_KEY_FILE})
    message(FATAL_ERROR "VELMORA_PACK_SIGNING_KEY names no file: ${VELMORA_PACK_KEY_FILE}")
  endif()
  # The public key in DER is a fixed 12-byte prefix and the 32 key bytes.
  set(_der ${CMAKE_BINARY_DIR}/keys/pack_signing_public.der)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/keys)
  execute_process(COMMAND ${VELMORA_OPENSSL_PROGRAM} pkey -in ${VELMORA_PACK_KEY_FILE} -pubout -outform DER -out ${_der}
                  RESULT_VARIABLE _result ERROR_VARIABLE _error)
  if(_result EQUAL 0)
    file(READ ${_der} _der_hex HEX)
  endif()
  if(NOT _result EQUAL 0 OR NOT _der_hex MATCHES "^302a300506032b6570032100([0-9a-f]+)$")
    message(FATAL_ERROR "VELMORA_PACK_SIGNING_KEY is not an Ed25519 private key in PEM form: ${VELMORA_PACK_KEY_FILE}")
  endif()
  set(_derived ${CMAKE_MATCH_1})
  string(TOLOWER "${VELMORA_PACK_PUBLIC_KEY}" _given)
  if(NOT _given STREQUAL "" AND NOT _given STREQUAL _derived)
    message(FATAL_ERROR "VELMORA_PACK_PUBLIC_KEY is not the public key of VELMORA_PACK_SIGNING_KEY")
  endif()
  set(VELMORA_PACK_KEY_HEX ${_derived})
else()
  string(TOLOWER "${VELMORA_PACK_PUBLIC_KEY}" VELMORA_PACK_KEY_HEX)
  message(STATUS "No pack signing key: this build's own launcher packs are unsigned and will not install")
endif()

string(LENGTH "${VELMORA_PACK_KEY_HEX}" _length)
if(NOT _length EQUAL 64 OR NOT VELMORA_PACK_KEY_HEX MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "VELMORA_PACK_PUBLIC_KEY must be 64 hexadecimal digits")
endif()
# velmora-pack arguments that sign with the build's key, or nothing.
if(VELMORA_PACK_KEY_FILE STREQUAL "")
  set(VELMORA_PACK_SIGN_ARGS)
else()
  set(VELMORA_PACK_SIGN_ARGS --key ${VELMORA_PACK_KEY_FILE})
endif()

# velmora_pack_launcher(<output> <module target> <version> <comment>): the
# launcher module packed as an update overlay and signed with the build's
# key, for packs players download. The module is stripped first where the
# toolchain can: debug information is most of an optimised build's module,
# and every byte is downloaded and checked once more at the first start.
function(velmora_pack_launcher output module version comment)
  set(input $<TARGET_FILE:${module}>)
  set(strip_commands)
  if(CMAKE_STRIP)
    set(folder ${CMAKE_BINARY_DIR}/packs/stripped)
    set(input ${folder}/${module}${CMAKE_SHARED_MODULE_SUFFIX})
    set(strip_commands
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${input} $<TARGET_FILE:${module}>)
  endif()
  get_filename_component(output_folder ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    ${strip_commands}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_folder}
    COMMAND velmora-pack --version ${version} ${VELMORA_PACK_SIGN_ARGS} ${input} ${output}
    DEPENDS velmora-pack ${module} ${VELMORA_PACK_KEY_FILE}
    COMMENT "${comment}" VERBATIM)
endfunction()
