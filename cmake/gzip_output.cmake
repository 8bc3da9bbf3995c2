# Writes OUT = gzip -9n of IN, or of what SCDOC makes of IN when SCDOC is set.
# No name or time stamp in the gzip header, so the same input gives the same
# bytes (reproducible packages).
#   cmake [-DSCDOC=scdoc] -DGZIP=gzip -DIN=file -DOUT=file.gz -P gzip_output.cmake
string(REGEX REPLACE "\\.gz$" "" plain "${OUT}")
if(SCDOC)
  execute_process(
    COMMAND ${SCDOC}
    INPUT_FILE ${IN}
    OUTPUT_FILE ${plain}
    ERROR_VARIABLE err
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE ${plain})
    message(FATAL_ERROR "scdoc failed on ${IN}: ${err}")
  endif()
else()
  configure_file(${IN} ${plain} COPYONLY)
endif()
execute_process(COMMAND ${GZIP} -9nf ${plain} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${plain}")
endif()
