# Signs the test manifest with the test keys, outside the launcher's code:
#   cmake -DOPENSSL=... -DKEY_DIR=... -DMANIFEST=... -DOUTPUT_DIR=... -P SignFixtures.cmake
# Writes, next to a copy of the manifest:
#   manifest.sig                 release key over "ZELTO-MANIFEST-V1\n" + manifest (the real framing)
#   manifest-unframed.sig        release key over the manifest alone
#   manifest-launcher-prefix.sig release key over "ZELTO-LAUNCHER-V1\n" + manifest
#   manifest-admission-key.sig   admission key over the real framing
foreach(var OPENSSL KEY_DIR MANIFEST OUTPUT_DIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "SignFixtures.cmake needs -D${var}=...")
    endif()
endforeach()

file(MAKE_DIRECTORY "${OUTPUT_DIR}")
file(READ "${MANIFEST}" manifest)

function(sign key message_name message sig_name)
    set(message_file "${OUTPUT_DIR}/${message_name}")
    file(WRITE "${message_file}" "${message}")
    execute_process(COMMAND "${OPENSSL}" dgst -sha256 -sign "${KEY_DIR}/${key}"
                            -out "${OUTPUT_DIR}/${sig_name}" "${message_file}"
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "openssl could not sign ${message_file}")
    endif()
endfunction()

file(WRITE "${OUTPUT_DIR}/manifest.txt" "${manifest}")
sign(release-signing.pem framed.bin "ZELTO-MANIFEST-V1\n${manifest}" manifest.sig)
sign(release-signing.pem unframed.bin "${manifest}" manifest-unframed.sig)
sign(release-signing.pem launcher-framed.bin "ZELTO-LAUNCHER-V1\n${manifest}" manifest-launcher-prefix.sig)
sign(admission.pem framed.bin "ZELTO-MANIFEST-V1\n${manifest}" manifest-admission-key.sig)
