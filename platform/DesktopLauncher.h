#pragma once

#include <QString>
#include <QUrl>

// Hands things over to the user's desktop: a web page to the browser, a file to the file manager.
class DesktopLauncher
{
public:
    virtual ~DesktopLauncher() = default;

    // Opens the address in the user's default browser; false when no application took it.
    virtual bool openUrl(const QUrl &url) = 0;
    // Shows the file selected in its folder in the file manager (its folder alone when the file manager
    // cannot select); false when nothing could show it.
    virtual bool showFile(const QString &path) = 0;
};
