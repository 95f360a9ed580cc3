# Every target of the project builds with the same warning set; the tree stays warning-free.
add_library(corb_warnings INTERFACE)
target_compile_options(corb_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor
  -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference
  -Wimplicit-fallthrough -Wno-missing-field-initializers>)
