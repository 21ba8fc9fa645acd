# What the host unit tests of the Windows build need beyond their modules.
if(TARGET test_server)
  # The tests' bundles are compressed at run time; the Windows test takes a free port.
  target_link_libraries(test_server PRIVATE vl_dep_brotlienc vl_app)
endif()
