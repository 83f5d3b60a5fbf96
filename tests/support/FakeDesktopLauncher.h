#pragma once

#include "platform/DesktopLauncher.h"

#include <QList>
#include <QStringList>

// A desktop that records what it was handed.
class FakeDesktopLauncher final : public DesktopLauncher
{
public:
    QList<QUrl> openedUrls;
    QStringList shownFiles;

    bool openUrl(const QUrl &url) override
    {
        openedUrls.append(url);
        return true;
    }
    bool showFile(const QString &path) override
    {
        shownFiles.append(path);
        return true;
    }
};
