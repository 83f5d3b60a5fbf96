#pragma once

#include "platform/UserSettings.h"

#include <QObject>
#include <QString>

#include <optional>

// What the main window says when this run's settings are not the user's own (their folder failed the
// folder check, or a file there is in the way): they are lost at quit, so the onboarding would return at
// every start with nothing to say why. One notice above whatever the window shows (the onboarding, then the
// main view), naming the folder, what failed and what to do; shown once: until the user dismisses it, and
// not again in this run.
class SettingsNoticeModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool shown READ isShown NOTIFY shownChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString text READ text CONSTANT)

public:
    explicit SettingsNoticeModel(std::optional<SettingsNotKept> notKept, QObject *parent = nullptr);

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

// The notice's text for `notKept`: the folder and what failed, where this run keeps them, what to do.
[[nodiscard]] QString settingsNotKeptText(const SettingsNotKept &notKept);
