#include "ui/main/AccountCardModel.h"

#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/DesktopLauncher.h"
#include "services/BackendAPIService.h"
#include "services/SupabaseManager.h"

#include <QHostAddress>
#include <QLoggingCategory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_LOGGING_CATEGORY(lcAccountCard, "com.quorvel.app.AccountCard")

namespace {
constexpr int kCreditAmounts[] = {500, 1000, 2000, 5000, 10000, 20000};
} // namespace

AccountCardModel::AccountCardModel(QObject *parent)
    : QObject(parent)
{
}

AccountCardModel::~AccountCardModel() = default;

QString AccountCardModel::creditsLine(std::optional<qint64> units)
{
    if (!units)
        return {};
    return u"Credits: $"_s + QString::asprintf("%.2f", double(*units) / 10000.0);
}

QString AccountCardModel::amountLabel(int cents)
{
    return u"$"_s + QString::asprintf("%.2f", double(cents) / 100.0);
}

bool AccountCardModel::isOpenableCheckoutUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == u"https")
        return true;
    return url.scheme() == u"http" && (url.host() == u"localhost" || QHostAddress(url.host()).isLoopback());
}

void AccountCardModel::setAppState(AppState *state)
{
    if (m_appState == state)
        return;
    if (m_appState) {
        disconnect(m_appState, nullptr, this, nullptr);
        disconnect(&m_appState->supabase(), nullptr, this, nullptr);
    }
    m_appState = state;
    if (state) {
        SupabaseManager *account = &state->supabase();
        connect(account, &SupabaseManager::sessionChanged, this, &AccountCardModel::accountChanged);
        connect(account, &SupabaseManager::errorMessageChanged, this, &AccountCardModel::accountChanged);
        connect(account, &SupabaseManager::isLoadingChanged, this, &AccountCardModel::formChanged);
        connect(state, &AppState::creditBalanceUnitsChanged, this, &AccountCardModel::accountChanged);
        connect(state, &AppState::insufficientCreditsChanged, this, &AccountCardModel::accountChanged);
    }
    Q_EMIT accountChanged();
    Q_EMIT formChanged();
}

void AccountCardModel::setEmail(const QString &email)
{
    if (std::exchange(m_email, email) != email)
        Q_EMIT formChanged();
}

void AccountCardModel::setPassword(const QString &password)
{
    if (std::exchange(m_password, password) != password)
        Q_EMIT formChanged();
}

bool AccountCardModel::canSubmit() const
{
    return !m_email.isEmpty() && !m_password.isEmpty() && m_appState && !m_appState->supabase().isLoading();
}

QString AccountCardModel::submitTitle() const
{
    return m_isSignUp ? u"Sign Up"_s : u"Sign In"_s;
}

QString AccountCardModel::modeLinkTitle() const
{
    return m_isSignUp ? u"Already have an account? Sign In"_s : u"No account? Sign Up"_s;
}

bool AccountCardModel::isSignedIn() const
{
    return m_appState && m_appState->supabase().session().has_value();
}

QString AccountCardModel::userEmail() const
{
    return isSignedIn() ? m_appState->supabase().session()->email : QString();
}

QString AccountCardModel::errorMessage() const
{
    return m_appState ? m_appState->supabase().errorMessageText() : QString();
}

QString AccountCardModel::creditsLine() const
{
    return m_appState ? creditsLine(m_appState->creditBalanceUnits()) : QString();
}

bool AccountCardModel::creditsLow() const
{
    return m_appState && m_appState->creditBalanceUnits() && *m_appState->creditBalanceUnits() < 1;
}

bool AccountCardModel::showsNoCredits() const
{
    return m_appState && m_appState->insufficientCredits();
}

QVariantList AccountCardModel::creditAmounts() const
{
    QVariantList amounts;
    for (int cents : kCreditAmounts)
        amounts.append(cents);
    return amounts;
}

void AccountCardModel::setSelectedAmount(int cents)
{
    if (std::find(std::begin(kCreditAmounts), std::end(kCreditAmounts), cents) == std::end(kCreditAmounts))
        return;
    if (std::exchange(m_selectedAmount, cents) != cents)
        Q_EMIT purchaseChanged();
}

void AccountCardModel::submit()
{
    if (!m_appState)
        return;
    SupabaseManager &account = m_appState->supabase();
    if (m_isSignUp)
        detach(account.signUp(m_email, m_password));
    else
        detach(account.signIn(m_email, m_password));
}

void AccountCardModel::toggleMode()
{
    m_isSignUp = !m_isSignUp;
    Q_EMIT formChanged();
    if (m_appState)
        m_appState->supabase().setErrorMessage(std::nullopt);
}

void AccountCardModel::signOut()
{
    if (m_appState)
        detach(m_appState->supabase().signOut());
}

void AccountCardModel::refreshBalance()
{
    if (m_appState)
        detach(m_appState->refreshCreditBalance());
}

void AccountCardModel::buyCredits()
{
    detach(purchase());
}

void AccountCardModel::setPurchaseState(bool purchasing, QString error, bool success)
{
    if (m_isPurchasing == purchasing && m_purchaseError == error && m_showPurchaseSuccess == success)
        return;
    m_isPurchasing = purchasing;
    m_purchaseError = std::move(error);
    m_showPurchaseSuccess = success;
    Q_EMIT purchaseChanged();
}

QCoro::Task<> AccountCardModel::purchase()
{
    if (!m_appState)
        co_return;
    const auto &session = m_appState->supabase().session();
    if (!session)
        co_return;
    // The purchase outlives a closed popover: what it needs after the wait is held here.
    QPointer<AccountCardModel> self(this);
    QPointer<AppState> state(m_appState);
    const QString token = session->accessToken;
    const int amount = m_selectedAmount;
    setPurchaseState(true, {}, false);

    std::optional<QUrl> page;
    page = co_await m_appState->backendAPI().createCheckout(amount, token);
    if (!state)
        co_return;
    const bool openable = page && isOpenableCheckoutUrl(*page);
    if (page && !openable)
        qCWarning(lcAccountCard, "Checkout page refused: %s is neither https nor this machine",
                  qUtf8Printable(page->toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
    if (openable && state->environment().desktop)
        state->environment().desktop->openUrl(*page);
    if (!self)
        co_return;
    if (!openable) {
        setPurchaseState(false, u"Failed to create checkout session"_s, false);
        co_return;
    }
    setPurchaseState(false, {}, true);
    m_noteHides.push_back(state->environment().clock->callAfter(5s, this, [this] {
        setPurchaseState(m_isPurchasing, m_purchaseError, false);
    }));
}
