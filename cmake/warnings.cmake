# One warning set for every target of our own; third-party headers come in as system includes.
set(BRIVEL_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wconversion -Wsign-conversion -Wnull-dereference
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough -Werror=return-type)

set(BRIVEL_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

function(brivel_target_defaults target)
  target_compile_options(${target} PRIVATE ${BRIVEL_WARNINGS})
endfunction()

function(brivel_sanitize target)
  target_compile_options(${target} PRIVATE ${BRIVEL_SANITIZE_FLAGS})
  target_link_options(${target} PRIVATE -fsanitize=address,undefined)
endfunction()
