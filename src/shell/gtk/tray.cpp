/*
 * Builds GTK menus from lists of entries and shows them through an AppIndicator icon. GtkShellMenu
 * creates one widget per entry, tags items with their id and routes every activation through
 * on_item_activate to a single callback; GtkTrayIcon installs that callback with only a weak
 * pointer back to itself. The icon's RGBA image is saved as a PNG that the indicator loads by
 * path. Because an indicator can miss registering with the tray's watcher, the icon watches the
 * watcher's bus name and, after a grace period without a connection, drops and remakes the
 * indicator, at most max_attempts times per appearance.
 */
#include "shell/gtk/tray.hpp"

#include "shell/gtk/ui_thread.hpp"

#include <libayatana-appindicator/app-indicator.h>

namespace tiffelo::shell::gtk {

// ---------------------------------------------------------------- check items

GtkCheckItem::GtkCheckItem(std::string id, GtkCheckMenuItem* item, gulong activate_handler)
    : id_(std::move(id)), item_(item), activate_handler_(activate_handler) {}

Result<void> GtkCheckItem::set_checked(bool checked) {
    call([this, checked] {
        // Setting the mark activates the item; that is no choice of the user.
        g_signal_handler_block(item_, activate_handler_);
        gtk_check_menu_item_set_active(item_, checked);
        g_signal_handler_unblock(item_, activate_handler_);
    });
    return {};
}

Result<bool> GtkCheckItem::is_checked() {
    return call([this] { return bool(gtk_check_menu_item_get_active(item_)); });
}

// ---------------------------------------------------------------- menu

GtkShellMenu::GtkShellMenu(const std::vector<MenuEntry>& entries) : menu_(GTK_MENU(gtk_menu_new())) {
    // Sinks the floating reference so this object owns the menu whether or not it is ever
    // attached, and the destructor's unref frees it.
    g_object_ref_sink(menu_);
    for (const auto& entry : entries) {
        GtkWidget* widget = nullptr;
        const std::string* id = nullptr;
        if (const auto* item = std::get_if<MenuItem>(&entry)) {
            widget = gtk_menu_item_new_with_label(item->text.c_str());
            gtk_widget_set_sensitive(widget, item->enabled);
            id = &item->id;
        } else if (const auto* check = std::get_if<CheckMenuItem>(&entry)) {
            widget = gtk_check_menu_item_new_with_label(check->text.c_str());
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), check->checked);
            gtk_widget_set_sensitive(widget, check->enabled);
            id = &check->id;
        } else {
            widget = gtk_separator_menu_item_new();
        }
        // Separators have no id, so they get neither a map entry nor a handler. With a duplicate
        // id, emplace keeps the first widget in both maps, but the later widget is still tagged
        // and connected and reports the same id.
        if (id) {
            items_.emplace(*id, widget);
            g_object_set_data_full(G_OBJECT(widget), "shell-id", g_strdup(id->c_str()), g_free);
            // The handler id is kept for check items so set_checked can block it.
            const gulong handler = g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), this);
            if (GTK_IS_CHECK_MENU_ITEM(widget))
                checks_.emplace(*id, std::make_shared<GtkCheckItem>(*id, GTK_CHECK_MENU_ITEM(widget), handler));
        }
        gtk_widget_show(widget);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    }
}

GtkShellMenu::~GtkShellMenu() {
    // Handlers carry this object as their data; they are disconnected first because something else
    // may still hold a reference to the menu after the unref below, and an activation would then
    // reach a destroyed object.
    gtk_container_foreach(
        GTK_CONTAINER(menu_), [](GtkWidget* w, gpointer self) { g_signal_handlers_disconnect_by_data(w, self); }, this);
    g_object_unref(menu_);
}

std::shared_ptr<CheckItem> GtkShellMenu::check_item(std::string_view id) {
    auto it = checks_.find(id);
    return it == checks_.end() ? nullptr : it->second;
}

GtkWidget* GtkShellMenu::item_widget(std::string_view id) const {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
}

void GtkShellMenu::on_item_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<GtkShellMenu*>(data);
    // The id is copied before the callback, which may change or drop the menu.
    const std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "shell-id"));
    // An exception from the callback ends the process through guarded.
    guarded([&] {
        if (self->on_activate_) self->on_activate_(id);
    });
}

// ---------------------------------------------------------------- tray icon

GtkTrayIcon::GtkTrayIcon(App& app, TrayIconSpec spec) : app_(app), spec_(std::move(spec)) {}

GtkTrayIcon::~GtkTrayIcon() {
    // The watch and the retry timer carry a raw pointer to this object, so both are removed before
    // it goes.
    if (watch_) g_bus_unwatch_name(watch_);
    if (retry_) g_source_remove(retry_);
    drop_indicator();
    if (auto* menu = dynamic_cast<GtkShellMenu*>(spec_.menu.get())) menu->set_on_activate(nullptr);
}

Result<std::shared_ptr<GtkTrayIcon>> GtkTrayIcon::create(App& app, TrayIconSpec spec,
                                                         const std::filesystem::path& image_dir) {
    auto* menu = dynamic_cast<GtkShellMenu*>(spec.menu.get());
    // Only a GtkShellMenu supplies the widgets the indicator needs; any other menu is refused.
    if (spec.menu && !menu) return fail(Error{"the tray menu was not made by this shell"});
    GtkWidget* secondary = nullptr;
    if (!spec.secondary_activate_item.empty()) {
        secondary = menu ? menu->item_widget(spec.secondary_activate_item) : nullptr;
        if (!secondary) return fail(Error{"the tray menu has no entry " + spec.secondary_activate_item});
    }
    // The buffer must hold exactly four bytes per pixel: a 16x16 icon needs 16 * 16 * 4 = 1024
    // bytes.
    if (spec.icon.width == 0 || spec.icon.height == 0 || spec.icon.rgba.size() != std::size_t(spec.icon.width) * spec.icon.height * 4)
        return fail(Error{"the tray icon image is empty or malformed"});

    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<GtkTrayIcon> self(new GtkTrayIcon(app, std::move(spec)));
    std::error_code ec;
    // A failure here is ignored; it surfaces as the PNG save failing below.
    std::filesystem::create_directories(image_dir, ec);
    self->image_path_ = image_dir / ("tray-" + self->spec_.id + ".png");
    const Image& icon = self->spec_.icon;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    // Rows are packed at width * 4 bytes with no padding, matching the size check above.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                  int(icon.height), int(icon.width * 4));
    g_bytes_unref(bytes);
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, self->image_path_.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string text = error ? error->message : "cannot write the tray icon image";
        g_clear_error(&error);
        return fail(Error{std::move(text)});
    }

    if (menu) {
        // The callback lives in the menu that this icon's spec holds, so a strong pointer would
        // form a cycle.
        std::weak_ptr<GtkTrayIcon> weak = self;
        menu->set_on_activate([weak](const std::string& id) {
            if (auto icon = weak.lock(); icon && icon->spec_.on_menu_event) icon->spec_.on_menu_event(icon->app_, id);
        });
    }
    self->secondary_ = secondary;
    if (!self->make_indicator()) return fail(Error{"cannot create the tray icon"});
    self->watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                    on_watcher_appeared, on_watcher_vanished, self.get(), nullptr);
    return self;
}

bool GtkTrayIcon::make_indicator() {
    // An indicator left unregistered keeps its bus objects (it is never
    // freed), so one made again takes a name of its own.
    const std::string id = made_ == 0 ? spec_.id : spec_.id + "-" + std::to_string(made_);
    ++made_;
    indicator_ = app_indicator_new(id.c_str(), image_path_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator_) return false;
    app_indicator_set_icon_full(indicator_, image_path_.c_str(), spec_.tooltip.c_str());
    app_indicator_set_title(indicator_, spec_.tooltip.c_str());
    if (auto* menu = dynamic_cast<GtkShellMenu*>(spec_.menu.get())) app_indicator_set_menu(indicator_, menu->gtk_menu());
    // The indicator reports no clicks: a click opens the menu, and the
    // secondary activation chooses its target entry.
    if (secondary_) app_indicator_set_secondary_activate_target(indicator_, secondary_);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    // drop_indicator disconnects this handler by its data before releasing the indicator.
    g_signal_connect(indicator_, "connection-changed", G_CALLBACK(on_connection_changed), this);
    return true;
}

void GtkTrayIcon::drop_indicator() {
    if (!indicator_) return;
    g_signal_handlers_disconnect_by_data(indicator_, this);
    g_object_unref(indicator_);
    indicator_ = nullptr;
}

bool GtkTrayIcon::connected() const {
    gboolean connected = FALSE;
    // Without an indicator the icon counts as not connected.
    if (indicator_) g_object_get(indicator_, "connected", &connected, nullptr);
    return connected;
}

// The indicator watches for the tray's watcher and asks for the session bus
// at the same moment; when the watcher's answer comes first it never
// registers. An indicator still unregistered a while after the watcher
// appeared is made again.
void GtkTrayIcon::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<GtkTrayIcon*>(data);
    // Each appearance of the watcher starts a fresh allowance of remakes.
    self->attempts_ = 0;
    self->schedule_retry();
}

void GtkTrayIcon::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<GtkTrayIcon*>(data);
    // A pending retry is cancelled; the attempt count stays until the watcher appears again.
    if (self->retry_) g_source_remove(self->retry_);
    self->retry_ = 0;
}

void GtkTrayIcon::on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
    auto* self = static_cast<GtkTrayIcon*>(data);
    // Once the indicator has registered, the pending remake is no longer needed.
    if (connected && self->retry_) {
        g_source_remove(self->retry_);
        self->retry_ = 0;
    }
}

void GtkTrayIcon::schedule_retry() {
    // Nothing is scheduled while a retry is pending, once connected, or after max_attempts
    // remakes; with 3, the third failed remake leaves its indicator in place.
    if (retry_ || connected() || attempts_ >= max_attempts) return;
    retry_ = g_timeout_add(guint(registration_grace.count()), [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkTrayIcon*>(data);
        // Cleared first so that the schedule_retry below is not stopped by this source's own id.
        self->retry_ = 0;
        if (self->connected()) return G_SOURCE_REMOVE;
        ++self->attempts_;
        self->drop_indicator();
        self->make_indicator();
        self->schedule_retry();
        return G_SOURCE_REMOVE;
    }, this);
}

}  // namespace tiffelo::shell::gtk
