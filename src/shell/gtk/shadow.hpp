#pragma once
// What a frameless window draws under its page itself: the panel's colour,
// and the drop shadow in a transparent border around the page (only a
// compositor can show that).

#include <cairo.h>

namespace tiffelo::shell::gtk {

// The border around the page that the shadow takes, in logical pixels.
struct ShadowInsets {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

ShadowInsets drop_shadow_insets();

// Paints, under what the window shows already, a panel with rounded corners
// of `radius` in the colour (0-1 a channel) that fills the window less the insets.
void draw_panel_under(cairo_t* cr, int width, int height, ShadowInsets insets, double radius, double red,
                      double green, double blue);

// Paints, under what the window shows already, the shadow of a panel with
// rounded corners of `radius` that fills the window less the insets.
void draw_drop_shadow_under(cairo_t* cr, int width, int height, ShadowInsets insets, double radius);

}  // namespace tiffelo::shell::gtk
