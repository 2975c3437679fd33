#pragma once

// The choice of WebKit's rasteriser on software-rendered displays.

namespace velmora::shell::gtk {

// Asks WebKit for its CPU rasteriser when the display's GL is a software renderer; a choice the
// environment already makes stands. Loads no GL driver. Call after GTK is initialised and before
// the first web view: the web process takes the setting from the environment it starts with.
void choose_webkit_rasteriser();

}  // namespace velmora::shell::gtk
