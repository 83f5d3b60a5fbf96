// A GTK 3 window with a focused text view, for the accessibility reader's tests: GTK 3 applications (through
// at-spi2-atk) offer readers a private connection of their own, as AbiWord, Emacs and LibreOffice do.
//   Gtk3TextWindow <title> <text> [unfocused]
// Prints "ready" once the window is shown with the focus in its text, and then "active" or "inactive"
// whenever the window gains or loses the keyboard focus (another client's keyboard grab takes it).
// Unfocused, the text view cannot take the focus: the window has no focused element.
#include <gtk/gtk.h>

#include <stdio.h>
#include <string.h>

static void tellActivity(GObject *window, GParamSpec *property, gpointer data)
{
    (void)property;
    (void)data;
    puts(gtk_window_is_active(GTK_WINDOW(window)) ? "active" : "inactive");
    fflush(stdout);
}

// "ready" comes first, then the window's state as it is and as it changes.
static gboolean announce(gpointer window)
{
    puts("ready");
    g_signal_connect(window, "notify::is-active", G_CALLBACK(tellActivity), NULL);
    tellActivity(G_OBJECT(window), NULL, NULL);
    return G_SOURCE_REMOVE;
}

int main(int argc, char **argv)
{
    gtk_init(&argc, &argv);
    const gboolean unfocused = argc == 4 && strcmp(argv[3], "unfocused") == 0;
    if (argc != 3 && !unfocused) {
        fputs("usage: Gtk3TextWindow <title> <text> [unfocused]\n", stderr);
        return 2;
    }
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[1]);
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 200);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GtkWidget *view = gtk_text_view_new();
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), argv[2], -1);
    gtk_widget_set_can_focus(view, !unfocused);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    if (!unfocused)
        gtk_widget_grab_focus(view);
    g_idle_add(announce, window);
    gtk_main();
    return 0;
}
