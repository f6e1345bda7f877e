# The command bridge makes its key with the system's cryptographic generator.
if(WIN32)
  target_link_libraries(weft_core PUBLIC bcrypt ws2_32 shlwapi ole32 user32 gdi32)
endif()
