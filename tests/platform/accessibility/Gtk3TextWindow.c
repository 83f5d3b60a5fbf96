// A GTK 3 window with a focused text view, for the accessibility reader's tests: GTK 3 applications (through
// at-spi2-atk) offer readers a private connection of their own, as AbiWord, Emacs and LibreOffice do.
//   Gtk3TextWindow <title> <text>
// Prints "ready" once the window is shown with the focus in its text.
#include <gtk/gtk.h>

#include <stdio.h>

static gboolean announce(gpointer data)
{
    (void)data;
    puts("ready");
    fflush(stdout);
    return G_SOURCE_REMOVE;
}

int main(int argc, char **argv)
{
    gtk_init(&argc, &argv);
    if (argc != 3) {
        fputs("usage: Gtk3TextWindow <title> <text>\n", stderr);
        return 2;
    }
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[1]);
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 200);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GtkWidget *view = gtk_text_view_new();
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), argv[2], -1);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(view);
    g_idle_add(announce, NULL);
    gtk_main();
    return 0;
}
