# vl_embed_text(OUTPUT NAMESPACE SYMBOL INPUT): a C++ source that defines
# `const char NAMESPACE::SYMBOL[]` holding the bytes of INPUT and a terminating NUL,
# regenerated when INPUT changes. Run with -P, the script writes that source.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" bytes HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
  # One source line per line of the text.
  string(REPLACE "'\\x0a'," "'\\x0a',\n    " bytes "${bytes}")
  file(WRITE "${OUTPUT}.tmp"
    "// Generated from ${NAME} at build time.\n"
    "namespace ${NAMESPACE} {\nextern const char ${SYMBOL}[];\nconst char ${SYMBOL}[] = {\n    ${bytes}'\\0'};\n}\n")
  file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
  return()
endif()

set(VL_EMBED_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(vl_embed_text output namespace symbol input)
  get_filename_component(name ${input} NAME)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAMESPACE=${namespace} -DSYMBOL=${symbol}
            -DNAME=${name} -P ${VL_EMBED_TEXT_SCRIPT}
    DEPENDS ${input} ${VL_EMBED_TEXT_SCRIPT}
    COMMENT "embedding ${name}" VERBATIM)
endfunction()
