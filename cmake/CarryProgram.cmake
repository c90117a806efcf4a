# cmake -DEXECUTABLE=<built program> -DBUNDLE=<bundle in the installer's resources> -DNAME=<installed name>
#       [-DSOURCE_BUNDLE=<built bundle>] -P CarryProgram.cmake
# Puts a signed program into a bundle the installer carries, under the name it is installed with: the bundle
# is copied from SOURCE_BUNDLE when given (replacing what was there), the built executable and its signature
# "<executable>.cms" go to Contents/MacOS/<NAME> and <NAME>.cms, the built name is dropped, and the Info
# dictionary's CFBundleExecutable names NAME. A missing signature is an error: an unsigned program could not
# pass the extension's verification once installed.
foreach(var EXECUTABLE BUNDLE NAME)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CarryProgram: ${var} is required")
  endif()
endforeach()
if(NOT EXISTS "${EXECUTABLE}.cms")
  message(FATAL_ERROR "CarryProgram: ${EXECUTABLE} has no signature (${EXECUTABLE}.cms)")
endif()
if(DEFINED SOURCE_BUNDLE)
  file(REMOVE_RECURSE "${BUNDLE}")
  file(COPY "${SOURCE_BUNDLE}/" DESTINATION "${BUNDLE}")
endif()
get_filename_component(built "${EXECUTABLE}" NAME)
set(macos "${BUNDLE}/Contents/MacOS")
file(MAKE_DIRECTORY "${macos}")
file(REMOVE "${macos}/${built}" "${macos}/${built}.cms")
file(COPY_FILE "${EXECUTABLE}" "${macos}/${NAME}")
file(COPY_FILE "${EXECUTABLE}.cms" "${macos}/${NAME}.cms")
file(CHMOD "${macos}/${NAME}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(info "${BUNDLE}/Contents/Info.plist")
if(EXISTS "${info}")
  file(READ "${info}" text)
  string(REGEX REPLACE "(<key>CFBundleExecutable</key>[ \t\r\n]*<string>)[^<]*(</string>)" "\\1${NAME}\\2" text "${text}")
  file(WRITE "${info}" "${text}")
endif()
