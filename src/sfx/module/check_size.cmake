# cmake -DFILE=<module> -DLIMIT=<bytes> -P check_size.cmake
file(SIZE "${FILE}" _size)
if(_size GREATER LIMIT)
  message(FATAL_ERROR "${FILE} is ${_size} bytes, above the module limit of ${LIMIT} bytes")
endif()
