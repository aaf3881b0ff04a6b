# Writes OUTPUT, a C++ source that defines in namespace NAMESPACE one
# `extern const std::string_view NAME` per NAME=FILE entry of ENTRIES, holding the file's text.
# Run as `cmake -DOUTPUT=... -DNAMESPACE=... -DENTRIES=a=x.js|b=y.js -P embed-text.cmake`, so
# that scripts kept as files of their own are compiled into the program that sends them.
set(delimiter "tavrin_embedded")
set(text "// Generated at build time from the files named below; edit those instead.\n")
string(APPEND text "#include <string_view>\n\nnamespace ${NAMESPACE} {\n")
string(REPLACE "|" ";" ENTRIES "${ENTRIES}")
foreach(entry IN LISTS ENTRIES)
  string(FIND "${entry}" "=" split)
  string(SUBSTRING "${entry}" 0 ${split} name)
  math(EXPR split "${split} + 1")
  string(SUBSTRING "${entry}" ${split} -1 file)
  file(READ "${file}" content)
  string(FIND "${content}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the raw string delimiter ${delimiter}")
  endif()
  cmake_path(GET file FILENAME filename)
  string(APPEND text "\n// ${filename}\nextern const std::string_view ${name};\n"
         "const std::string_view ${name} = R\"${delimiter}(${content})${delimiter}\";\n")
endforeach()
string(APPEND text "\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
