# The layering of the sources, checked as a test (cmake -DROOT=<source dir> -P):
#   - core/src/parse/ reads bytes only: it includes nothing but its own
#     headers and brimvale/result.h;
#   - core/ includes nothing of app/ (the engine has no user interface).
# Prints every include that breaks a rule and fails when there is one.
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source dir> -P check_layers.cmake")
endif()

set(broken "")

function(quoted_includes file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" name "${line}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

file(GLOB parse_files ${ROOT}/core/src/parse/*.cpp ${ROOT}/core/src/parse/*.h)
foreach(f IN LISTS parse_files)
  if(f MATCHES "_test\\.cpp$")
    continue()
  endif()
  quoted_includes(${f} names)
  foreach(name IN LISTS names)
    if(NOT name MATCHES "^parse/" AND NOT name STREQUAL "brimvale/result.h")
      file(RELATIVE_PATH rel ${ROOT} ${f})
      list(APPEND broken "${rel}: parse/ includes ${name}")
    endif()
  endforeach()
endforeach()

file(GLOB_RECURSE core_files ${ROOT}/core/*.cpp ${ROOT}/core/*.h)
foreach(f IN LISTS core_files)
  quoted_includes(${f} names)
  foreach(name IN LISTS names)
    if(EXISTS ${ROOT}/app/src/${name} AND NOT EXISTS ${ROOT}/core/src/${name}
       AND NOT EXISTS ${ROOT}/core/include/${name} AND NOT EXISTS ${ROOT}/core/testing/${name})
      file(RELATIVE_PATH rel ${ROOT} ${f})
      list(APPEND broken "${rel}: core/ includes app/src/${name}")
    endif()
  endforeach()
endforeach()

if(broken)
  list(JOIN broken "\n" text)
  message(FATAL_ERROR "layering broken:\n${text}")
endif()
message(STATUS "layering: parse/ stands alone, core/ does not reach into app/")
