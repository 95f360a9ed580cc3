# CORB_SANITIZE=address,undefined or CORB_SANITIZE=thread instruments every target.
if(CORB_SANITIZE)
  string(REPLACE "," ";" _corb_sanitizers "${CORB_SANITIZE}")
  foreach(_s IN LISTS _corb_sanitizers)
    add_compile_options(-fsanitize=${_s})
    add_link_options(-fsanitize=${_s})
  endforeach()
  add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=undefined)
endif()
