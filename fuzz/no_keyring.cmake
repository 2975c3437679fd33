# Fails when a harness calls into libsecret (the Secret Service store is the only code that does):
# a fuzz run must not be able to read or remove a key of the keyring of whoever runs it.
# Usage: cmake -DNM=<nm> -DHARNESSES="<file>;<file>..." -P no_keyring.cmake
foreach(harness IN LISTS HARNESSES)
  execute_process(COMMAND ${NM} --undefined-only ${harness} OUTPUT_VARIABLE symbols
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot list the symbols of ${harness}")
  endif()
  string(REGEX MATCH " U secret_[a-z_]+" hits "${symbols}")
  if(hits)
    message(FATAL_ERROR "${harness} can reach the keyring:${hits}")
  endif()
endforeach()
message(STATUS "no harness links the keyring")
