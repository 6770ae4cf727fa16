# The project's warning flags, in one place: the host builds (project_warnings,
# an interface library every target links) and the ARM image's cross build
# (MODTRACKER_WARNING_FLAGS) take them from here. With MODTRACKER_WERROR
# warnings are errors.
set(MODTRACKER_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion)
if(MODTRACKER_WERROR)
  list(APPEND MODTRACKER_WARNING_FLAGS -Werror)
endif()
if(NOT TARGET project_warnings)
  add_library(project_warnings INTERFACE)
  target_compile_options(project_warnings INTERFACE ${MODTRACKER_WARNING_FLAGS})
endif()
