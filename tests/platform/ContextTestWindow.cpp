// A titled window with a focused text field holding a selection, for the context capture's desktop
// tests. Usage: ContextTestWindow <desktop-file id> <title> <text> <selection start> <selection length>
// <width> <height> [nested]. Prints "ready <window id>" once the field (or, nested, the panel around it)
// has the focus. Nested, the focus sits on a panel that holds no text itself, with the field inside it,
// as in editors whose focused element is a container around the text. A non-empty id is announced
// on the window as GTK applications do (_GTK_APPLICATION_ID), which Qt itself does not.

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QLineEdit>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <xcb/xcb.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool nested = args.size() == 9 && args.at(8) == QStringLiteral("nested");
    if (args.size() != 8 && !nested) {
        QTextStream(stderr) << "usage: ContextTestWindow <id> <title> <text> <start> <length> <width> <height>"
                               " [nested]\n";
        return 2;
    }

    QWidget window;
    window.setWindowTitle(args.at(2));
    window.setFixedSize(args.at(6).toInt(), args.at(7).toInt());
    // A flat, known colour, so that a test can tell this window's picture from any other.
    window.setStyleSheet(QStringLiteral("QWidget { background: rgb(40, 120, 200); }"
                                        "QLineEdit { background: white; color: black; }"));
    auto *layout = new QVBoxLayout(&window);
    QWidget *focusHolder = nullptr;
    QLineEdit *field = nullptr;
    if (nested) {
        auto *panel = new QFrame(&window);
        panel->setFocusPolicy(Qt::StrongFocus);
        auto *inner = new QVBoxLayout(panel);
        field = new QLineEdit(args.at(3), panel);
        field->setFocusPolicy(Qt::NoFocus);
        inner->addWidget(field);
        layout->addWidget(panel);
        focusHolder = panel;
    } else {
        field = new QLineEdit(args.at(3), &window);
        layout->addWidget(field);
        focusHolder = field;
    }
    layout->addStretch();
    window.move(0, 0);
    window.show();
    if (!args.at(1).isEmpty()) {
        auto *x11 = app.nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
        if (!connection)
            return 3;
        const QByteArray name("_GTK_APPLICATION_ID"), type("UTF8_STRING"), id = args.at(1).toUtf8();
        auto intern = [connection](const QByteArray &atomName) {
            xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
                connection, xcb_intern_atom(connection, 0, uint16_t(atomName.size()), atomName.constData()), nullptr);
            const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            free(reply);
            return atom;
        };
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window.winId()), intern(name),
                            intern(type), 8, uint32_t(id.size()), id.constData());
        xcb_flush(connection);
    }
    window.activateWindow();
    focusHolder->setFocus();
    field->setSelection(args.at(4).toInt(), args.at(5).toInt());

    // Report once the window system has given the field the focus.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        if (!focusHolder->hasFocus() || !window.isActiveWindow())
            return;
        poll.stop();
        QTextStream(stdout) << "ready " << window.winId() << Qt::endl;
    });
    poll.start(20);
    return app.exec();
}
