// The widget palette: the ten colours every widget is drawn with (the record itself lives with the
// theme in tovix-design).
#pragma once

#include "tovix/design/theme.hpp"

namespace tovix::gui_widgets {

using design::Color32;
using design::DEFAULT_PALETTE;
using design::Palette;

}  // namespace tovix::gui_widgets
