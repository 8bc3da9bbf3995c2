# The layering of the sources, checked as a test (cmake -DROOT=<source dir> -P).
#
# The engine is grouped by the stage of a scan each file serves; the same
# folder names are used under core/src/ and core/include/brimvale/:
#   base/    what every stage uses: records, results, text, OS errors,
#            SHA-256, the JSON writer and reader, the work pool
#   parse/   bytes to structures (DER/BER, X.509, PEM, keystores, PKCS#7)
#   walk/    the folder walk, whole-file reads, path globs
#   read/    one file or store to certificate records: containers, the
#            certificate summary, PFX import, the system stores
#   probe/   what listed hosts serve over TLS
#   judge/   findings and expiry
#   report/  the report files and how they are written
#   scan/    the driver that runs the stages in order
# A stage includes only its own files and the stages listed for it below
# (an include names its stage: "brimvale/read/container.h", "read/...").
# parse/ stands alone: its own headers and brimvale/base/result.h only.
# Tests are exempt (they may build fixtures with any stage), and core/
# includes nothing of app/.
# Prints every include that breaks a rule and fails when there is one.
cmake_policy(SET CMP0057 NEW)
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source dir> -P check_layers.cmake")
endif()

set(stages base parse walk read probe judge report scan)
set(allowed_base base)
set(allowed_parse parse)
set(allowed_walk base walk)
set(allowed_read base parse walk read)
set(allowed_probe base probe)
set(allowed_judge base probe judge)
set(allowed_report base judge report)
set(allowed_scan ${stages})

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

foreach(stage IN LISTS stages)
  file(GLOB files ${ROOT}/core/src/${stage}/*.cpp ${ROOT}/core/src/${stage}/*.h ${ROOT}/core/src/${stage}/*.inc
       ${ROOT}/core/include/brimvale/${stage}/*.h)
  foreach(f IN LISTS files)
    if(f MATCHES "_test\\.cpp$")
      continue()
    endif()
    file(RELATIVE_PATH rel ${ROOT} ${f})
    quoted_includes(${f} names)
    foreach(name IN LISTS names)
      if(stage STREQUAL "parse")
        if(NOT name MATCHES "^parse/" AND NOT name STREQUAL "brimvale/base/result.h")
          list(APPEND broken "${rel}: parse/ includes ${name}")
        endif()
        continue()
      endif()
      if(name STREQUAL "brimvale/version.h")
        continue()
      endif()
      string(REGEX REPLACE "^brimvale/" "" inner "${name}")
      string(REGEX MATCH "^[a-z]+/" to "${inner}")
      string(REPLACE "/" "" to "${to}")
      if(NOT to IN_LIST stages)
        list(APPEND broken "${rel}: ${name} names no stage")
      elseif(NOT to IN_LIST allowed_${stage})
        list(APPEND broken "${rel}: ${stage}/ includes ${name} (${to}/ is not below ${stage}/)")
      endif()
    endforeach()
  endforeach()
endforeach()

file(GLOB_RECURSE loose ${ROOT}/core/src/*.cpp ${ROOT}/core/src/*.h ${ROOT}/core/include/brimvale/*.h)
foreach(f IN LISTS loose)
  file(RELATIVE_PATH rel ${ROOT} ${f})
  string(REGEX MATCH "^core/(src|include/brimvale)/([a-z]+)/" m "${rel}")
  if(NOT m OR NOT CMAKE_MATCH_2 IN_LIST stages)
    list(APPEND broken "${rel}: not in a stage folder")
  endif()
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
message(STATUS "layering: each stage of core/ includes only the stages below it; core/ does not reach into app/")
