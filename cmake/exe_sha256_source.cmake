# Writes into OUT a C source that defines vl_exe_sha256 as the SHA-256 of the file EXE.
file(SHA256 ${EXE} digest)
file(WRITE ${OUT} "#include \"vl/game_abi.h\"\n\nconst char vl_exe_sha256[VL_EXE_SHA256_DIGITS + 1] = \"${digest}\";\n")
