// The "Tovix Synth" bundle: the CLAP entry of the instrument build of the plug-in object.
#include "tovix/daw_shell/host.hpp"
#include "tovix/plugin/entry.hpp"

TOVIX_CLAP_ENTRY(tovix::plugin::registration<tovix::daw_shell::TovixAiHost>())
