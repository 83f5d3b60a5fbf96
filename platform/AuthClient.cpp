#include "platform/AuthClient.h"

QString authChangeEventName(AuthChangeEvent event)
{
    switch (event) {
    case AuthChangeEvent::initialSession:
        return QStringLiteral("initialSession");
    case AuthChangeEvent::signedIn:
        return QStringLiteral("signedIn");
    case AuthChangeEvent::signedOut:
        return QStringLiteral("signedOut");
    case AuthChangeEvent::tokenRefreshed:
        return QStringLiteral("tokenRefreshed");
    case AuthChangeEvent::userUpdated:
        return QStringLiteral("userUpdated");
    case AuthChangeEvent::userDeleted:
        return QStringLiteral("userDeleted");
    case AuthChangeEvent::passwordRecovery:
        return QStringLiteral("passwordRecovery");
    case AuthChangeEvent::mfaChallengeVerified:
        return QStringLiteral("mfaChallengeVerified");
    }
    return QStringLiteral("unknown");
}
