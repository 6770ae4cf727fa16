# use_engine_version(TARGET VERSION): TARGET runs the engine's processor
# version VERSION alone (one of ENGINE_VERSIONS: baseline, avx2, x86-64-v4)
# in place of the one the processor picks when the program loads. Its own
# code stays built for any x86-64; the program checks the processor first
# (require_processor) and is refused with a word where the version's
# feature is missing. ENGINE_VERSION names the version in its sources.
function(use_engine_version target version)
  target_link_libraries(${target} PRIVATE arm_mod_engine_${version})
  target_compile_definitions(${target} PRIVATE ENGINE_VERSION="${version}")
  if(NOT version STREQUAL "baseline")
    require_processor(${target} ${version})
  endif()
endfunction()
