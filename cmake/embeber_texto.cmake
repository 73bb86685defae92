# Genera un .cpp con un archivo de texto dentro, como una función que lo devuelve.
# Uso: cmake -DENTRADA=archivo -DSALIDA=x.cpp -DESPACIO=tuk::cerebro -DFUNCION=promptSistema -P embeber_texto.cmake
file(READ "${ENTRADA}" hex HEX)
string(LENGTH "${hex}" largo)
math(EXPR bytes "${largo} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," datos "${hex}")
set(cuerpo "// Generado al compilar; no editar.\n#include <string_view>\n\nnamespace ${ESPACIO} {\nnamespace {\nconst char datos[] = {${datos} 0};\n}  // namespace\n\nstd::string_view ${FUNCION}() { return std::string_view(datos, ${bytes}); }\n\n}  // namespace ${ESPACIO}\n")
file(WRITE "${SALIDA}.tmp" "${cuerpo}")
file(COPY_FILE "${SALIDA}.tmp" "${SALIDA}" ONLY_IF_DIFFERENT)
file(REMOVE "${SALIDA}.tmp")
