// The "Tovix FX" bundle: the CLAP entry of the effect build of the plug-in object.
#include "tovix/daw_shell/host.hpp"
#include "tovix/plugin/entry.hpp"

TOVIX_CLAP_ENTRY(tovix::daw_shell::TovixAiHost::registration<&tovix::daw_shell::ShellVariant::effect>())
