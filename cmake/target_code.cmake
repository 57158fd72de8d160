# The files that hold code for particular vector extensions (functions with target attributes,
# machine builtins) compile a second time without optimisation in every build, as objects that
# nothing links. Such code can build only once the optimiser has inlined it into a function of
# the right target; this keeps a debug build from being the first to find out.
set(TOVIX_TARGET_CODE_FILES
  components/tovix-units/src/lanes.cpp
  components/tovix-units/src/oscillator.cpp
  components/tovix-units/src/svf.cpp
  components/tovix-units/src/svf_lanes.cpp
  components/tovix-dsp-exec/src/plan.cpp
  components/tovix-dsp-compile/src/modulator_builders.cpp
  components/tovix-node-graph/compile/src/modulated_param.cpp
  components/tovix-runtime/src/control_bridge.cpp
  components/tovix-runtime-synth/src/voice_bank.cpp
  components/tovix-runtime-synth/src/voice_lanes.cpp
  components/plugin-framework-changes/src/automation_frames.cpp
)
set(TOVIX_TARGET_CODE_LIBS
  tovix_units tovix_dsp_exec tovix_dsp_compile tovix_graph_compile tovix_runtime tovix_runtime_synth
  tovix_plugin_framework_changes)
add_library(tovix_target_code_unoptimised OBJECT ${TOVIX_TARGET_CODE_FILES})
target_link_libraries(tovix_target_code_unoptimised PRIVATE ${TOVIX_TARGET_CODE_LIBS})
# After the build type's flags, so that -O0 is the level in force.
target_compile_options(tovix_target_code_unoptimised PRIVATE -O0)
add_dependencies(tovix_target_code_unoptimised ${TOVIX_TARGET_CODE_LIBS})
