#pragma once

#include "state/AppState.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>



// The cloud mode card's rules. Cloud mode can be switched on only while cloud use is allowed (signed in,
// credits left); once on, it can always be switched off, so the switch is disabled only while it is off
// and cloud use is not allowed, and that is also when the card asks the user to sign in.
class CloudModeSwitch : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState *appState READ appState WRITE setAppState NOTIFY changed)
    Q_PROPERTY(bool isOn READ isOn NOTIFY changed)
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY changed)
    Q_PROPERTY(bool showsSignInHint READ showsSignInHint NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString modelNotice READ modelNotice NOTIFY modelChanged)
    Q_PROPERTY(QString modelDetail READ modelDetail NOTIFY modelChanged)
    Q_PROPERTY(bool canRetryModelLoad READ canRetryModelLoad NOTIFY modelChanged)

public:
    using QObject::QObject;

    [[nodiscard]] AppState *appState() const { return m_appState; }
    void setAppState(AppState *state);

    [[nodiscard]] bool isOn() const;
    [[nodiscard]] bool isEnabled() const;
    [[nodiscard]] bool showsSignInHint() const;
    [[nodiscard]] QString statusText() const;
    // With cloud mode off, what the local road lacks: empty while its speech model is loaded, else that it
    // is loading or that dictations paste nothing; the detail says why the last load failed.
    [[nodiscard]] QString modelNotice() const;
    [[nodiscard]] QString modelDetail() const;
    [[nodiscard]] bool canRetryModelLoad() const;
    // "Try Again": loads the speech model again while it is not loaded and no load runs.
    Q_INVOKABLE void retryModelLoad();

    // A tap asks for the other state: on only when cloud use is allowed at that moment, off always.
    Q_INVOKABLE void request(bool on);

Q_SIGNALS:
    void changed();
    void modelChanged();

private:
    [[nodiscard]] bool canUseOnline() const;

    QPointer<AppState> m_appState;
};
