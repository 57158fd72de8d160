// tovix_midi_studio: the standalone MIDI studio.
#include "tovix/midi_studio/startup.hpp"
#include "tovix/midi_studio/window.hpp"

int main(int argc, char** argv) { return tovix::midi_studio::run(argc, argv, tovix::midi_studio::launch); }
