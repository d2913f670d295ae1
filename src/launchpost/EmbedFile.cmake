# embed_file(INPUT OUTPUT_CPP SYMBOL): writes a C++ source defining
#   extern const unsigned char SYMBOL[]; extern const unsigned long SYMBOL_size;
# with the bytes of INPUT, so a document of the source tree is built into the program.
function(embed_file input output symbol)
  file(READ ${input} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
  file(WRITE ${output}.new
    "// Made by the build from ${input}; do not edit.\n"
    "extern const unsigned char ${symbol}[];\nextern const unsigned long ${symbol}_size;\n"
    "const unsigned char ${symbol}[] = {\n  ${bytes}\n};\nconst unsigned long ${symbol}_size = ${size};\n")
  file(COPY_FILE ${output}.new ${output} ONLY_IF_DIFFERENT)
  file(REMOVE ${output}.new)
endfunction()
