#pragma once

#include "platform/OwnFolder.h"
#include "platform/UserSettings.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// What the main window says when a folder of the user's failed the folder check and what Quorvel keeps there
// is not kept: this run's settings (lost at quit, so the onboarding would return at every start with nothing
// to say why), or the meetings and the Workbench (said otherwise only where they fail, or in the log). One
// notice above whatever the window shows (the onboarding, then the main view), naming the folder, what failed
// and what to do; shown once: until the user dismisses it, and not again in this run.
class FolderNoticeModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool shown READ isShown NOTIFY shownChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString text READ text CONSTANT)

public:
    // Shown when there is a text.
    FolderNoticeModel(QString title, QString text, QObject *parent = nullptr);

    // The notice for settings that are not kept, or for a refused data folder; not shown without one.
    [[nodiscard]] static std::unique_ptr<FolderNoticeModel> forSettings(const std::optional<SettingsNotKept> &notKept);
    [[nodiscard]] static std::unique_ptr<FolderNoticeModel> forData(const std::optional<FolderRefusal> &refused);

    [[nodiscard]] bool isShown() const { return m_shown; }
    [[nodiscard]] QString title() const { return m_title; }
    [[nodiscard]] QString text() const { return m_text; }

    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void shownChanged();

private:
    bool m_shown = false;
    QString m_title;
    QString m_text;
};

// The settings notice's text for `notKept`: the folder and what failed, where this run keeps them, what to do.
[[nodiscard]] QString settingsNotKeptText(const SettingsNotKept &notKept);
// The data folder's: what is not kept, the folder and what failed, what this run cannot do, what to do.
[[nodiscard]] QString dataNotKeptText(const FolderRefusal &refused);
