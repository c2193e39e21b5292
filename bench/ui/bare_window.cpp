// The baseline of the UI figures: a bare GTK 3 window with a WebKitGTK 4.1 view showing a
// trivial page, the size of the application's window "main".
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

constexpr char page[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body style=\"margin:0;background:#1a3336;color:#f7fff7\"><p>bare "
    "window</p></body></html>";

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 800);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "http://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
