# The JSON library without its string literals.
#
# nlohmann/json.hpp defines the literal operator "" _json inline, and its body
# calls nlohmann::json::parse, so every unit that includes the header (every
# unit on a precompiled header: all of them include it) instantiates the whole
# parser of nlohmann::json at its end, used or not: 0.45 to 0.55 s of each
# compile, at -O0, -Og and -O2 alike. Our code uses no JSON literal. The build
# writes a copy of the installed json.hpp with the literals' block left out
# into the build folder and puts it ahead of the installed one on the include
# path of everything that links nlohmann_json::nlohmann_json; the rest of the
# library (nlohmann/detail/...) is the installed one. Where the installed
# header is not the one this expects, the installed header is used as it is.
function(bq_json_without_literals)
  get_target_property(dirs nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  set(header "")
  foreach(d ${dirs})
    if(EXISTS ${d}/nlohmann/json.hpp)
      set(header ${d}/nlohmann/json.hpp)
      break()
    endif()
  endforeach()
  if(NOT header)
    return()
  endif()
  file(READ ${header} text)
  set(open "inline namespace literals\n{\ninline namespace json_literals\n{\n")
  set(close "}  // namespace json_literals\n}  // namespace literals\n")
  string(FIND "${text}" "${open}" a)
  string(FIND "${text}" "${close}" b)
  string(FIND "${text}" "#if JSON_USE_GLOBAL_UDLS" g)
  if(a LESS 0 OR b LESS a OR g LESS b)
    message(STATUS "JSON: ${header} is not the expected 3.11 layout; its literals stay")
    return()
  endif()
  string(LENGTH "${close}" n)
  math(EXPR end "${b} + ${n}")
  string(SUBSTRING "${text}" 0 ${a} head)
  string(SUBSTRING "${text}" ${end} -1 tail)
  # The global using-declarations of the literals go with them.
  string(REGEX REPLACE "\n[ \t]*using nlohmann::literals::json_literals::operator [^\n]*" "" tail "${tail}")
  set(lean ${CMAKE_BINARY_DIR}/json-lean)
  # configure_file-like: written only when it changes, so a reconfigure does
  # not rebuild everything.
  set(out "// Made by the build from ${header}: the JSON literals left out (cmake/BqJson.cmake).\n${head}${tail}")
  set(path ${lean}/nlohmann/json.hpp)
  if(EXISTS ${path})
    file(READ ${path} old)
  else()
    set(old "")
  endif()
  if(NOT old STREQUAL out)
    file(WRITE ${path} "${out}")
  endif()
  set_property(TARGET nlohmann_json::nlohmann_json PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${lean} ${dirs})
endfunction()
bq_json_without_literals()
