// The "Tovix Probe" bundle: the CLAP entry of the pass-through probe.
#include "tovix/plugin/entry.hpp"
#include "tovix/probe_shell/probe.hpp"

TOVIX_CLAP_ENTRY(tovix::plugin::registration<tovix::probe_shell::TovixProbeShell>())
