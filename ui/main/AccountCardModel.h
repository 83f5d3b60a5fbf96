#pragma once

#include "state/AppState.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

class ScheduledCall;

// The account popover's form and purchase state, and its texts and gates. The session, the balance and
// the requests belong to AppState and its services; the card only asks them and shows what they hold.
// A card lives as long as the popover's content: reopening builds a new one.
class AccountCardModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState *appState READ appState WRITE setAppState NOTIFY accountChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY formChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY formChanged)
    Q_PROPERTY(bool isSignUp READ isSignUp NOTIFY formChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY formChanged)
    Q_PROPERTY(QString submitTitle READ submitTitle NOTIFY formChanged)
    Q_PROPERTY(QString modeLinkTitle READ modeLinkTitle NOTIFY formChanged)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY accountChanged)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY accountChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY accountChanged)
    Q_PROPERTY(QString creditsLine READ creditsLine NOTIFY accountChanged)
    Q_PROPERTY(bool creditsLow READ creditsLow NOTIFY accountChanged)
    Q_PROPERTY(bool showsNoCredits READ showsNoCredits NOTIFY accountChanged)
    Q_PROPERTY(QVariantList creditAmounts READ creditAmounts CONSTANT)
    Q_PROPERTY(int selectedAmount READ selectedAmount WRITE setSelectedAmount NOTIFY purchaseChanged)
    Q_PROPERTY(bool isPurchasing READ isPurchasing NOTIFY purchaseChanged)
    Q_PROPERTY(QString purchaseError READ purchaseError NOTIFY purchaseChanged)
    Q_PROPERTY(bool showPurchaseSuccess READ showPurchaseSuccess NOTIFY purchaseChanged)

public:
    explicit AccountCardModel(QObject *parent = nullptr);
    ~AccountCardModel() override;

    // "Credits: $1.23" for a balance in units (10,000 to the dollar); empty while it is unknown.
    [[nodiscard]] static QString creditsLine(std::optional<qint64> units);
    // "$5.00" for an amount in cents.
    Q_INVOKABLE [[nodiscard]] static QString amountLabel(int cents);
    // A checkout page comes from the network: only https is opened (http only on this machine, for tests).
    [[nodiscard]] static bool isOpenableCheckoutUrl(const QUrl &url);

    [[nodiscard]] AppState *appState() const { return m_appState; }
    void setAppState(AppState *state);

    [[nodiscard]] QString email() const { return m_email; }
    void setEmail(const QString &email);
    [[nodiscard]] QString password() const { return m_password; }
    void setPassword(const QString &password);
    [[nodiscard]] bool isSignUp() const { return m_isSignUp; }
    [[nodiscard]] bool canSubmit() const;
    [[nodiscard]] QString submitTitle() const;
    [[nodiscard]] QString modeLinkTitle() const;

    [[nodiscard]] bool isSignedIn() const;
    [[nodiscard]] QString userEmail() const;
    [[nodiscard]] QString errorMessage() const;
    [[nodiscard]] QString creditsLine() const;
    [[nodiscard]] bool creditsLow() const;
    [[nodiscard]] bool showsNoCredits() const;

    [[nodiscard]] QVariantList creditAmounts() const;
    [[nodiscard]] int selectedAmount() const { return m_selectedAmount; }
    void setSelectedAmount(int cents);
    [[nodiscard]] bool isPurchasing() const { return m_isPurchasing; }
    [[nodiscard]] QString purchaseError() const { return m_purchaseError; }
    [[nodiscard]] bool showPurchaseSuccess() const { return m_showPurchaseSuccess; }

    // Signs in or up with the form's values; the form keeps them whatever the outcome.
    Q_INVOKABLE void submit();
    // Between sign-in and sign-up; clears a shown error.
    Q_INVOKABLE void toggleMode();
    Q_INVOKABLE void signOut();
    // Each time the signed-in content shows.
    Q_INVOKABLE void refreshBalance();
    Q_INVOKABLE void buyCredits();

    // The running purchase, for tests to await.
    [[nodiscard]] QCoro::Task<> purchase();

Q_SIGNALS:
    void accountChanged();
    void formChanged();
    void purchaseChanged();

private:
    void setPurchaseState(bool purchasing, QString error, bool success);

    QPointer<AppState> m_appState;
    QString m_email;
    QString m_password;
    bool m_isSignUp = false;
    int m_selectedAmount = 500;
    bool m_isPurchasing = false;
    QString m_purchaseError;
    bool m_showPurchaseSuccess = false;
    // Every payment note hides five seconds after it showed, each at its own time.
    std::vector<std::unique_ptr<ScheduledCall>> m_noteHides;
};
