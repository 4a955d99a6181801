// The floor of the desktop benchmark: one GTK window with one WebKit view
// showing a small static page, with WebKit's default settings.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {
const char* page =
    "<!doctype html><html><head><meta charset=utf-8><title>Bare</title></head>"
    "<body style='background:#22150f;color:#fff;font:16px sans-serif'><h1>Bare window</h1>"
    "<p>One view, nothing else.</p></body></html>";
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 460, 720);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
