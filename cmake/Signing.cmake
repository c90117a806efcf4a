# Code signatures of our programs. Each signed program gets a detached DER CMS signature over its exact bytes,
# "<executable>.cms" beside it, which the kernel extension and the agent verify against the certificates in
# <root>/Library/Ferrowall/TrustedCertificates. The installer carries the signing certificate and installs it
# there.
#
# A release names its identity with two cache variables:
#   FW_SIGNING_CERTIFICATE  the PEM certificate (CN io.quorv.Ferrowall..., OU the ten-character team)
#   FW_SIGNING_KEY          its PEM private key
# The key stays where it is: it is read by openssl at build time and copied nowhere. Without them, a
# development identity is made once per build tree in <build>/signing (key readable by its owner only).

set(FW_SIGNING_CERTIFICATE "" CACHE FILEPATH "PEM certificate that signs the programs (empty: a development identity)")
set(FW_SIGNING_KEY "" CACHE FILEPATH "PEM private key of FW_SIGNING_CERTIFICATE")
set(FW_SIGNING_TEAM "QV47FW22LX" CACHE STRING "Team (OU) of the development identity")

find_program(FW_OPENSSL openssl)

if(FW_SIGNING_CERTIFICATE OR FW_SIGNING_KEY)
  if(NOT EXISTS "${FW_SIGNING_CERTIFICATE}" OR NOT EXISTS "${FW_SIGNING_KEY}")
    message(FATAL_ERROR "FW_SIGNING_CERTIFICATE and FW_SIGNING_KEY must both name existing files")
  endif()
  set(FW_SIGNING_CERTIFICATE_FILE "${FW_SIGNING_CERTIFICATE}")
  set(FW_SIGNING_KEY_FILE "${FW_SIGNING_KEY}")
  add_custom_target(fw_signing_identity)
else()
  set(FW_SIGNING_CERTIFICATE_FILE "${CMAKE_BINARY_DIR}/signing/development.pem")
  set(FW_SIGNING_KEY_FILE "${CMAKE_BINARY_DIR}/signing/development.key")
  if(FW_OPENSSL)
    # Made at build time, once: the outputs have no inputs, so the identity stays for the life of the tree.
    add_custom_command(OUTPUT "${FW_SIGNING_CERTIFICATE_FILE}" "${FW_SIGNING_KEY_FILE}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/signing"
      COMMAND /bin/sh -c "umask 077 && \"$0\" req -x509 -newkey rsa:2048 -nodes -days 3650 -subj \"$1\" -keyout \"$2\" -out \"$3\" 2>/dev/null && chmod 644 \"$3\""
              "${FW_OPENSSL}" "/CN=io.quorv.Ferrowall.development/OU=${FW_SIGNING_TEAM}"
              "${FW_SIGNING_KEY_FILE}" "${FW_SIGNING_CERTIFICATE_FILE}"
      COMMENT "Making the development signing identity"
      VERBATIM)
  endif()
  add_custom_target(fw_signing_identity DEPENDS "${FW_SIGNING_CERTIFICATE_FILE}" "${FW_SIGNING_KEY_FILE}")
endif()

# fw_sign(<target>): signs the program after each link, writing "$<TARGET_FILE>.cms".
function(fw_sign target)
  if(NOT FW_OPENSSL)
    message(WARNING "openssl not found: ${target} is not signed (scripts/setup installs it)")
    return()
  endif()
  add_dependencies(${target} fw_signing_identity)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${FW_OPENSSL}" cms -sign -binary -outform DER -in "$<TARGET_FILE:${target}>"
            -signer "${FW_SIGNING_CERTIFICATE_FILE}" -inkey "${FW_SIGNING_KEY_FILE}" -out "$<TARGET_FILE:${target}>.cms"
    COMMENT "Signing ${target}"
    VERBATIM)
endfunction()

# Update archives. The target update-archive packs an application bundle under its installed name, signs the
# archive with the release's update key and writes the feed entry (scripts/sign-update), into <build>/update.
#   FW_UPDATE_SIGNING_KEY  the PEM private key that signs update archives; it stays where it is, outside the
#                          repository, and is read by openssl only
#   FW_UPDATE_URL_BASE     the address of the folder the archives are served from
# The signature is checked against FW_UPDATE_PUBLIC_KEY, the key the app carries, before the feed is written.
set(FW_UPDATE_SIGNING_KEY "" CACHE FILEPATH "PEM private key that signs update archives (kept outside the repository)")
set(FW_UPDATE_URL_BASE "https://updates.ferrowall.invalid/files/" CACHE STRING "Address of the folder update archives are served from")

# fw_update_archive(<bundle target> NAME <installed bundle name>)
function(fw_update_archive target)
  cmake_parse_arguments(A "" "NAME" "" ${ARGN})
  get_target_property(bundle ${target} FW_BUNDLE_PATH)
  add_custom_target(update-archive
    COMMAND "${CMAKE_SOURCE_DIR}/scripts/sign-update" --key "${FW_UPDATE_SIGNING_KEY}" --app "${bundle}"
            --name "${A_NAME}" --url-base "${FW_UPDATE_URL_BASE}" --check-key "${FW_UPDATE_PUBLIC_KEY}"
            --output "${CMAKE_BINARY_DIR}/update"
    COMMENT "Signing the update archive of ${A_NAME}"
    VERBATIM)
  add_dependencies(update-archive ${target})
endfunction()
