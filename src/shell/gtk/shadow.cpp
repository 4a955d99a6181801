#include "shell/gtk/shadow.hpp"

#include <cmath>

namespace tiffelo::shell::gtk {
namespace {

constexpr int blur = 22;            // how far the shadow fades out
constexpr int drop = 8;             // how far it lies below the panel
constexpr double darkest = 0.45;    // its alpha at the panel's edge

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

}  // namespace

ShadowInsets drop_shadow_insets() { return {blur, blur, blur - drop, blur + drop}; }

void draw_panel_under(cairo_t* cr, int width, int height, ShadowInsets in, double radius, double red, double green,
                      double blue) {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OVER);
    // A pixel inside the page's edge, so that its soft rim stays under the
    // page's own rather than darkening it.
    rounded_rect(cr, in.left + 1, in.top + 1, width - in.left - in.right - 2, height - in.top - in.bottom - 2,
                 radius - 1);
    cairo_set_source_rgb(cr, red, green, blue);
    cairo_fill(cr);
    cairo_restore(cr);
}

void draw_drop_shadow_under(cairo_t* cr, int width, int height, ShadowInsets in, double radius) {
    cairo_save(cr);
    // Under the page: its panel stays as it is, its transparent corners get the shadow.
    cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OVER);
    const double x = in.left, y = in.top;
    const double w = width - in.left - in.right, h = height - in.top - in.bottom;
    // Layers that grow outwards: where n of them overlap the alpha is
    // 1 - (1 - a)^n, darkest at the panel and none at the border's edge.
    const double layer = 1 - std::pow(1 - darkest, 1.0 / blur);
    for (int grow = blur; grow >= 1; --grow) {
        rounded_rect(cr, x - grow, y + drop - grow, w + 2 * grow, h + 2 * grow, radius + grow);
        cairo_set_source_rgba(cr, 0, 0, 0, layer);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

}  // namespace tiffelo::shell::gtk
