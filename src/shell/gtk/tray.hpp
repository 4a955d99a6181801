#pragma once
// The tray: GTK menus of items, check items and separators, shown by an
// AppIndicator icon.

#include "shell/shell.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

typedef struct _AppIndicator AppIndicator;

namespace tiffelo::shell::gtk {

class GtkCheckItem final : public CheckItem {
public:
    GtkCheckItem(std::string id, GtkCheckMenuItem* item, gulong activate_handler);
    const std::string& id() const override { return id_; }
    Result<void> set_checked(bool checked) override;
    Result<bool> is_checked() override;

private:
    std::string id_;
    GtkCheckMenuItem* item_;  // owned by the menu
    gulong activate_handler_;
};

class GtkShellMenu final : public Menu {
public:
    // On the ui thread.
    explicit GtkShellMenu(const std::vector<MenuEntry>& entries);
    ~GtkShellMenu() override;
    std::shared_ptr<CheckItem> check_item(std::string_view id) override;
    // The widget of the item or check item with this id; null when there is none.
    GtkWidget* item_widget(std::string_view id) const;

    GtkMenu* gtk_menu() const { return menu_; }
    // Receives the id of every chosen entry.
    void set_on_activate(std::function<void(const std::string&)> fn) { on_activate_ = std::move(fn); }

private:
    static void on_item_activate(GtkMenuItem* item, gpointer self);

    GtkMenu* menu_;
    std::map<std::string, GtkWidget*, std::less<>> items_;  // owned by the menu
    std::map<std::string, std::shared_ptr<GtkCheckItem>, std::less<>> checks_;
    std::function<void(const std::string&)> on_activate_;
};

// AppIndicator reports no clicks on the icon, so `on_icon_event` is never
// called here: a click opens the menu, and the secondary activation chooses
// the item named by `TrayIconSpec::secondary_activate_item`.
class GtkTrayIcon final : public TrayIcon, public std::enable_shared_from_this<GtkTrayIcon> {
public:
    // On the ui thread. The icon image is written as a PNG into `image_dir`,
    // where the indicator reads it.
    static Result<std::shared_ptr<GtkTrayIcon>> create(App& app, TrayIconSpec spec,
                                                       const std::filesystem::path& image_dir);
    ~GtkTrayIcon() override;
    const std::string& id() const override { return spec_.id; }
    App& app() override { return app_; }

private:
    GtkTrayIcon(App& app, TrayIconSpec spec);
    bool make_indicator();
    void drop_indicator();
    bool connected() const;
    void schedule_retry();
    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
    static void on_connection_changed(AppIndicator*, gboolean connected, gpointer self);

    // How long an indicator may take to register once the watcher is there,
    // and how often it is made again.
    static constexpr std::chrono::milliseconds registration_grace{2000};
    static constexpr int max_attempts = 3;

    App& app_;
    TrayIconSpec spec_;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* secondary_ = nullptr;  // owned by the menu
    std::filesystem::path image_path_;
    guint watch_ = 0;
    guint retry_ = 0;
    int attempts_ = 0;  // since the watcher appeared
    int made_ = 0;      // indicators made
};

}  // namespace tiffelo::shell::gtk
