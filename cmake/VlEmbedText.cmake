# vl_embed_text(OUTPUT NAMESPACE SYMBOL INPUT): a C++ source that defines
# `const char NAMESPACE::SYMBOL[]` holding the bytes of INPUT and a terminating NUL,
# regenerated when INPUT changes.
# vl_embed_bytes(OUTPUT NAMESPACE SYMBOL INPUT): the same for a binary file, as
# `const unsigned char NAMESPACE::SYMBOL[]` (its bytes and a NUL) and
# `const std::size_t NAMESPACE::SYMBOLSize` (the file's byte count, without the NUL).
# Run with -P, the script writes that source.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  if(KIND STREQUAL "bytes")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
    # Sixteen bytes a source line.
    string(REPEAT "0x..," 16 line)
    string(REGEX REPLACE "(${line})" "\\1\n    " hex "${hex}")
    string(CONCAT definition
      "#include <cstddef>\n"
      "namespace ${NAMESPACE} {\n"
      "extern const unsigned char ${SYMBOL}[];\nextern const std::size_t ${SYMBOL}Size;\n"
      "const unsigned char ${SYMBOL}[] = {\n    ${hex}0x00};\n"
      "const std::size_t ${SYMBOL}Size = ${size};\n}\n")
  else()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," hex "${hex}")
    # One source line per line of the text.
    string(REPLACE "'\\x0a'," "'\\x0a',\n    " hex "${hex}")
    string(CONCAT definition
      "namespace ${NAMESPACE} {\nextern const char ${SYMBOL}[];\nconst char ${SYMBOL}[] = {\n    ${hex}'\\0'};\n}\n")
  endif()
  file(WRITE "${OUTPUT}.tmp" "// Generated from ${NAME} at build time.\n${definition}")
  file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
  return()
endif()

set(VL_EMBED_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(vl_embed_file kind output namespace symbol input)
  get_filename_component(name ${input} NAME)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAMESPACE=${namespace} -DSYMBOL=${symbol}
            -DNAME=${name} -DKIND=${kind} -P ${VL_EMBED_TEXT_SCRIPT}
    DEPENDS ${input} ${VL_EMBED_TEXT_SCRIPT}
    COMMENT "embedding ${name}" VERBATIM)
endfunction()

function(vl_embed_text output namespace symbol input)
  vl_embed_file(text ${output} ${namespace} ${symbol} ${input})
endfunction()

function(vl_embed_bytes output namespace symbol input)
  vl_embed_file(bytes ${output} ${namespace} ${symbol} ${input})
endfunction()
