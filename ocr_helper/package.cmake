# Builds the OCR runtime package (cmake -P). Inputs: HELPER, PDFIUM, ORT_DIR,
# NOTICES, STAGE (a scratch folder) and OUTPUT (the .zip to write).
#
# The package holds, at its top level: the helper, every shared library it
# loads that a desktop Linux system does not provide by itself (found by
# following the helper's dependencies), PDFium (loaded at run time from beside
# the helper), and THIRD_PARTY_NOTICES.txt with the licences of all of them.

foreach(var HELPER PDFIUM ORT_DIR NOTICES STAGE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "package.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")

# The C and C++ runtimes, and the graphics libraries every desktop carries,
# come from the system.
set(system_libraries
  "^ld-linux" "^libc\\.so" "^libm\\.so" "^libdl\\.so" "^librt\\.so" "^libpthread\\.so"
  "^libstdc\\+\\+\\.so" "^libgcc_s\\.so" "^libz\\.so"
  "^libGL" "^libX" "^libxcb" "^libbsd\\.so" "^libmd\\.so"
  "^libasan\\.so" "^libubsan\\.so" "^linux-vdso")

file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES "${HELPER}"
  DIRECTORIES "${ORT_DIR}/lib"
  RESOLVED_DEPENDENCIES_VAR resolved
  UNRESOLVED_DEPENDENCIES_VAR unresolved
  PRE_EXCLUDE_REGEXES ${system_libraries})
if(unresolved)
  message(FATAL_ERROR "package.cmake: unresolved libraries of the helper: ${unresolved}")
endif()

file(COPY "${HELPER}" DESTINATION "${STAGE}" FOLLOW_SYMLINK_CHAIN)
set(members vorlix-ocr-helper libpdfium.so THIRD_PARTY_NOTICES.txt)
file(COPY_FILE "${PDFIUM}" "${STAGE}/libpdfium.so")

file(READ "${NOTICES}" notices)
string(APPEND notices "\n")
foreach(library IN LISTS resolved)
  # A library is packed under the name the loader asks for (its SONAME), as a
  # plain file: the package carries no links.
  get_filename_component(real "${library}" REALPATH)
  get_filename_component(name "${library}" NAME)
  file(COPY_FILE "${real}" "${STAGE}/${name}")
  list(APPEND members "${name}")
  if(real MATCHES "^/usr/|^/lib/")
    execute_process(COMMAND dpkg-query -S "${real}" OUTPUT_VARIABLE owner RESULT_VARIABLE status
                    ERROR_QUIET)
    if(NOT status EQUAL 0)
      execute_process(COMMAND dpkg-query -S "${library}" OUTPUT_VARIABLE owner
                      RESULT_VARIABLE status ERROR_QUIET)
    endif()
    if(status EQUAL 0)
      string(REGEX REPLACE ":.*" "" package "${owner}")
      string(REGEX REPLACE ":.*" "" package "${package}")
      string(STRIP "${package}" package)
      set(copyright "/usr/share/doc/${package}/copyright")
      if(EXISTS "${copyright}")
        file(READ "${copyright}" text)
        string(APPEND notices
          "\n==============================================================================\n"
          "${name} (Debian package ${package})\n"
          "==============================================================================\n\n"
          "${text}")
      endif()
    endif()
  endif()
endforeach()

foreach(part LICENSE ThirdPartyNotices.txt)
  file(READ "${ORT_DIR}/${part}" text)
  string(APPEND notices
    "\n==============================================================================\n"
    "ONNX Runtime: ${part}\n"
    "==============================================================================\n\n"
    "${text}")
endforeach()
file(WRITE "${STAGE}/THIRD_PARTY_NOTICES.txt" "${notices}")

list(REMOVE_DUPLICATES members)
file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUTPUT}" --format=zip -- ${members}
                WORKING_DIRECTORY "${STAGE}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "package.cmake: cannot write ${OUTPUT}")
endif()
