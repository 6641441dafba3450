# Build-time constants of one deployment: the host that may be reached over plain HTTP, the
# two RSA public keys the launcher trusts, and the deployment identity that launch tickets carry.
# Keys are named as PEM files (private or public); only the public half reaches the binary,
# as a 283-byte CNG RSAPUBLICBLOB.

set(ZELTO_DEPLOYMENT_HOST "updates.qorzelto.example" CACHE STRING
    "The one host the launcher may reach over plain HTTP on port 80")
option(ZELTO_LOOPBACK_DEPLOYMENT
    "Tests: the deployment host is a loopback address of this build tree, served on port 80 by the tests" OFF)
set(ZELTO_RELEASE_SIGNING_KEY "" CACHE FILEPATH "PEM file of the release-signing key")
set(ZELTO_ADMISSION_KEY "" CACHE FILEPATH "PEM file of the admission key")
set(ZELTO_DEPLOYMENT_IDENTITY "" CACHE STRING "32-byte deployment identity as 64 hex digits")
set(ZELTO_LAUNCHER_BUILD "2026121601" CACHE STRING
    "Ten-digit build number of this launcher, carried in its build marker")
option(ZELTO_RELEASE_BUILD "Refuse the test keys; require real deployment constants" OFF)
option(ZELTO_RECORD_LONG_PATHS
    "Tests: the launcher records every path of 260 characters or more that reaches a file function in short form" OFF)

set(ZELTO_TEST_KEY_DIR "${PROJECT_SOURCE_DIR}/tests/keys")
set(ZELTO_TEST_DEPLOYMENT_IDENTITY
    "5a454c544f2d544553542d4445504c4f594d454e542d4944454e544954592121")

if(ZELTO_LOOPBACK_DEPLOYMENT)
    if(ZELTO_RELEASE_BUILD)
        message(FATAL_ERROR "A release build must name its real deployment host.")
    endif()
    # One address per build tree, so that two trees' admission tests never share port 80.
    string(SHA256 tree_hash "${CMAKE_BINARY_DIR}")
    string(SUBSTRING "${tree_hash}" 0 2 b1)
    string(SUBSTRING "${tree_hash}" 2 2 b2)
    string(SUBSTRING "${tree_hash}" 4 2 b3)
    math(EXPR b1 "0x${b1}")
    math(EXPR b2 "0x${b2}")
    math(EXPR b3 "0x${b3} % 253 + 2")
    set(ZELTO_DEPLOYMENT_HOST "127.${b1}.${b2}.${b3}")
endif()

if(ZELTO_RELEASE_BUILD)
    if(ZELTO_RECORD_LONG_PATHS)
        message(FATAL_ERROR "A release build must not record the paths it opens.")
    endif()
    foreach(var ZELTO_RELEASE_SIGNING_KEY ZELTO_ADMISSION_KEY ZELTO_DEPLOYMENT_IDENTITY)
        if("${${var}}" STREQUAL "")
            message(FATAL_ERROR "A release build needs ${var}: the deployment's real value.")
        endif()
    endforeach()
    foreach(var ZELTO_RELEASE_SIGNING_KEY ZELTO_ADMISSION_KEY)
        get_filename_component(key_dir "${${var}}" DIRECTORY)
        get_filename_component(key_dir "${key_dir}" REALPATH)
        get_filename_component(test_dir "${ZELTO_TEST_KEY_DIR}" REALPATH)
        if(key_dir STREQUAL test_dir)
            message(FATAL_ERROR "A release build must not trust the test keys (${var}).")
        endif()
    endforeach()
    if(ZELTO_DEPLOYMENT_IDENTITY STREQUAL ZELTO_TEST_DEPLOYMENT_IDENTITY)
        message(FATAL_ERROR "A release build must not use the test deployment identity.")
    endif()
else()
    if(ZELTO_RELEASE_SIGNING_KEY STREQUAL "")
        set(ZELTO_RELEASE_SIGNING_KEY "${ZELTO_TEST_KEY_DIR}/release-signing.pem")
    endif()
    if(ZELTO_ADMISSION_KEY STREQUAL "")
        set(ZELTO_ADMISSION_KEY "${ZELTO_TEST_KEY_DIR}/admission.pem")
    endif()
    if(ZELTO_DEPLOYMENT_IDENTITY STREQUAL "")
        set(ZELTO_DEPLOYMENT_IDENTITY "${ZELTO_TEST_DEPLOYMENT_IDENTITY}")
    endif()
endif()

find_program(ZELTO_OPENSSL openssl REQUIRED)

# Turns a hex string into a C initializer list: "0a1b" -> "0x0a, 0x1b".
function(zelto_hex_to_initializer hex out)
    string(REGEX REPLACE "([0-9a-fA-F][0-9a-fA-F])" "0x\\1, " list "${hex}")
    string(REGEX REPLACE ", $" "" list "${list}")
    set(${out} "${list}" PARENT_SCOPE)
endfunction()

# Little-endian 32-bit value as 8 hex digits.
function(zelto_le32_hex value out)
    math(EXPR b0 "${value} & 255" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR b1 "(${value} >> 8) & 255" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR b2 "(${value} >> 16) & 255" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR b3 "(${value} >> 24) & 255" OUTPUT_FORMAT HEXADECIMAL)
    set(result "")
    foreach(b IN ITEMS ${b0} ${b1} ${b2} ${b3})
        string(REPLACE "0x" "" b "${b}")
        string(LENGTH "${b}" len)
        if(len EQUAL 1)
            set(b "0${b}")
        endif()
        string(APPEND result "${b}")
    endforeach()
    set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Derives the RSAPUBLICBLOB of a PEM key file as hex.
function(zelto_rsa_public_blob pem_file out)
    if(NOT EXISTS "${pem_file}")
        message(FATAL_ERROR "Key file not found: ${pem_file}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pem_file}")
    execute_process(COMMAND ${ZELTO_OPENSSL} pkey -in "${pem_file}" -pubout
                    OUTPUT_VARIABLE public_pem RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0)
        # Already a public key file.
        execute_process(COMMAND ${ZELTO_OPENSSL} pkey -pubin -in "${pem_file}" -pubout
                        OUTPUT_VARIABLE public_pem RESULT_VARIABLE rc ERROR_QUIET)
    endif()
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "Not an RSA key in PEM form: ${pem_file}")
    endif()
    set(public_file "${CMAKE_BINARY_DIR}/zelto-key-${out}.pub.pem")
    file(WRITE "${public_file}" "${public_pem}")
    execute_process(COMMAND ${ZELTO_OPENSSL} rsa -pubin -in "${public_file}" -noout -text
                    OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_QUIET)
    execute_process(COMMAND ${ZELTO_OPENSSL} rsa -pubin -in "${public_file}" -noout -modulus
                    OUTPUT_VARIABLE modulus RESULT_VARIABLE rc2 ERROR_QUIET)
    if(NOT rc EQUAL 0 OR NOT rc2 EQUAL 0)
        message(FATAL_ERROR "Not an RSA key: ${pem_file}")
    endif()
    if(NOT text MATCHES "Public-Key: \\(2048 bit\\)" OR NOT text MATCHES "Exponent: 65537 ")
        message(FATAL_ERROR "The launcher trusts RSA-2048 keys with exponent 65537 only: ${pem_file}")
    endif()
    string(REGEX REPLACE "^Modulus=([0-9A-Fa-f]+).*$" "\\1" modulus "${modulus}")
    string(LENGTH "${modulus}" modulus_length)
    if(NOT modulus_length EQUAL 512)
        message(FATAL_ERROR "Unexpected modulus length in ${pem_file}")
    endif()
    zelto_le32_hex(2048 bits)
    zelto_le32_hex(3 exponent_length)
    zelto_le32_hex(256 modulus_length)
    zelto_le32_hex(0 zero)
    # "RSA1" magic, bit length, exponent and modulus lengths, two zero prime lengths.
    set(blob "52534131${bits}${exponent_length}${modulus_length}${zero}${zero}010001${modulus}")
    string(TOLOWER "${blob}" blob)
    set(${out} "${blob}" PARENT_SCOPE)
endfunction()

if(NOT ZELTO_DEPLOYMENT_IDENTITY MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "ZELTO_DEPLOYMENT_IDENTITY must be 64 hex digits")
endif()
string(LENGTH "${ZELTO_DEPLOYMENT_IDENTITY}" identity_length)
if(NOT identity_length EQUAL 64)
    message(FATAL_ERROR "ZELTO_DEPLOYMENT_IDENTITY must be 64 hex digits")
endif()

if(NOT ZELTO_LAUNCHER_BUILD MATCHES "^[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]$")
    message(FATAL_ERROR "ZELTO_LAUNCHER_BUILD must be ten decimal digits")
endif()

zelto_rsa_public_blob("${ZELTO_RELEASE_SIGNING_KEY}" release_signing)
zelto_rsa_public_blob("${ZELTO_ADMISSION_KEY}" admission)
if(ZELTO_RELEASE_BUILD)
    # A copy of a test key under another name is still a test key.
    zelto_rsa_public_blob("${ZELTO_TEST_KEY_DIR}/release-signing.pem" test_release_signing)
    zelto_rsa_public_blob("${ZELTO_TEST_KEY_DIR}/admission.pem" test_admission)
    foreach(blob IN ITEMS "${release_signing}" "${admission}")
        if(blob STREQUAL test_release_signing OR blob STREQUAL test_admission)
            message(FATAL_ERROR "A release build must not trust the test keys.")
        endif()
    endforeach()
endif()
zelto_hex_to_initializer("${release_signing}" ZELTO_RELEASE_SIGNING_BLOB_BYTES)
zelto_hex_to_initializer("${admission}" ZELTO_ADMISSION_BLOB_BYTES)
zelto_hex_to_initializer("${ZELTO_DEPLOYMENT_IDENTITY}" ZELTO_DEPLOYMENT_IDENTITY_BYTES)

set(ZELTO_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${PROJECT_SOURCE_DIR}/src/config/BuildConstants.h.in"
               "${ZELTO_GENERATED_DIR}/BuildConstants.h" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/resources/launcher.ini.in"
               "${ZELTO_GENERATED_DIR}/launcher.ini" @ONLY NEWLINE_STYLE CRLF)

# The launcher skin, drawn by tools/make-skin.py and committed so the build needs no generator.
set(ZELTO_SKIN_IMAGES "${PROJECT_SOURCE_DIR}/resources/skin-reference.png"
                      "${PROJECT_SOURCE_DIR}/resources/skin-alpha.png")
