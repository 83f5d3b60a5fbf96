#include "app/StatusTrayIcon.h"

#include "state/AppState.h"
#include "ui/shared/Theme.h"

#include <QAction>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>

StatusTrayIcon::StatusTrayIcon(AppState *appState, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_menu(std::make_unique<QMenu>())
    , m_tray(std::make_unique<QSystemTrayIcon>())
{
    // The menu is a widget: it gets the windows' font and day palette, not the widget style's defaults.
    m_menu->setFont(Theme::widgetFont());
    m_menu->setPalette(Theme::widgetPalette());
    m_tray->setToolTip(QStringLiteral("Quorvel"));
    m_menu->addAction(QStringLiteral("Open Quorvel"), this, &StatusTrayIcon::openMainWindowRequested);
    // A context menu shows shortcuts but cannot take them: the windows bind Ctrl+Shift+D themselves.
    QAction *workbench =
        m_menu->addAction(QStringLiteral("STT Workbench"), this, &StatusTrayIcon::openWorkbenchRequested);
    workbench->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+D")));
    workbench->setShortcutContext(Qt::WidgetShortcut);
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("Quit Quorvel"), this, &StatusTrayIcon::quitRequested);
    m_tray->setContextMenu(m_menu.get());
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            Q_EMIT activated();
    });
    connect(m_appState, &AppState::statusChanged, this, &StatusTrayIcon::update);
    update();
    // Shown whether or not a tray host is there yet, where Qt watches for one: on its xcb platform an icon
    // once shown is docked by the next owner of the tray selection, so that a panel started after Quorvel
    // (both at login) gets the icon as it arrives. Elsewhere (offscreen) only a host already there takes it.
    if (QSystemTrayIcon::isSystemTrayAvailable() || QGuiApplication::platformName() == QLatin1String("xcb"))
        m_tray->show();
}

StatusTrayIcon::~StatusTrayIcon() = default;

bool StatusTrayIcon::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable() && m_tray->isVisible();
}

QRect StatusTrayIcon::geometry() const
{
    return m_tray->geometry();
}

StatusTrayIcon::StatusIcon StatusTrayIcon::iconFor(AppStatus status)
{
    switch (status) {
    case AppStatus::idle:
        return {QStringLiteral("audio-input-microphone"), QStringLiteral(":/icons/mic.svg")};
    case AppStatus::recording:
        // Red, whatever the theme: the bundled picture only.
        return {QString(), QStringLiteral(":/icons/mic-recording.svg")};
    case AppStatus::transcribing:
        return {QStringLiteral("content-loading-symbolic"), QStringLiteral(":/icons/ellipsis.svg")};
    case AppStatus::loadingModel:
        return {QStringLiteral("folder-download-symbolic"), QStringLiteral(":/icons/arrow-down-circle.svg")};
    }
    Q_UNREACHABLE();
}

void StatusTrayIcon::update()
{
    const StatusIcon icon = iconFor(m_appState->status());
    m_iconName = icon.themeName.isEmpty() ? icon.bundledResource : icon.themeName;
    const QIcon bundled(icon.bundledResource);
    m_tray->setIcon(icon.themeName.isEmpty() ? bundled : QIcon::fromTheme(icon.themeName, bundled));
}
