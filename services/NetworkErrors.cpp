#include "services/NetworkErrors.h"

using namespace Qt::StringLiterals;

namespace {

// The URL-loading codes the product's error kinds and rows are made of.
enum UrlErrorCode : int {
    Unknown = -1,
    Cancelled = -999,
    BadUrl = -1000,
    TimedOut = -1001,
    UnsupportedUrl = -1002,
    CannotFindHost = -1003,
    CannotConnectToHost = -1004,
    NetworkConnectionLost = -1005,
    HttpTooManyRedirects = -1007,
    BadServerResponse = -1011,
    UserAuthenticationRequired = -1013,
    NotConnectedToInternet = -1009,
    DataNotAllowed = -1020,
    SecureConnectionRequired = -1022,
    SecureConnectionFailed = -1200,
};

int urlErrorCode(QNetworkReply::NetworkError error, CancelCause cancelCause)
{
    using E = QNetworkReply::NetworkError;
    switch (error) {
    case E::TimeoutError:
    case E::ProxyTimeoutError:
        return TimedOut;
    case E::OperationCanceledError:
        return cancelCause == CancelCause::Caller ? Cancelled : TimedOut;
    case E::ConnectionRefusedError:
    case E::ProxyConnectionRefusedError:
        return CannotConnectToHost;
    case E::RemoteHostClosedError:
    case E::ProxyConnectionClosedError:
    case E::TemporaryNetworkFailureError:
    case E::ContentReSendError:
        return NetworkConnectionLost;
    case E::HostNotFoundError:
    case E::ProxyNotFoundError:
        return CannotFindHost;
    case E::NetworkSessionFailedError:
        return NotConnectedToInternet;
    case E::BackgroundRequestNotAllowedError:
        return DataNotAllowed;
    case E::SslHandshakeFailedError:
        return SecureConnectionFailed;
    case E::InsecureRedirectError:
        return SecureConnectionRequired;
    case E::TooManyRedirectsError:
        return HttpTooManyRedirects;
    case E::ProxyAuthenticationRequiredError:
    case E::AuthenticationRequiredError:
        return UserAuthenticationRequired;
    case E::ProtocolUnknownError:
        return UnsupportedUrl;
    case E::ProtocolInvalidOperationError:
        return BadUrl;
    case E::ProtocolFailure:
    case E::UnknownServerError:
    case E::InternalServerError:
    case E::OperationNotImplementedError:
    case E::ServiceUnavailableError:
    case E::ContentAccessDenied:
    case E::ContentOperationNotPermittedError:
    case E::ContentNotFoundError:
    case E::ContentConflictError:
    case E::ContentGoneError:
    case E::UnknownContentError:
        return BadServerResponse;
    case E::NoError:
    case E::UnknownNetworkError:
    case E::UnknownProxyError:
        break;
    }
    return Unknown;
}

} // namespace

NetworkFailure classifyNetworkError(QNetworkReply::NetworkError error, const QString &qtDescription,
                                    CancelCause cancelCause)
{
    const int code = urlErrorCode(error, cancelCause);
    switch (code) {
    case TimedOut:
        return {u"timeout"_s, code, u"The request timed out."_s};
    case NotConnectedToInternet:
        return {u"no_network"_s, code, qtDescription};
    case NetworkConnectionLost:
        return {u"network_lost"_s, code, qtDescription};
    case Cancelled:
        return {u"cancelled"_s, code, u"cancelled"_s};
    default:
        return {u"network_error_"_s + QString::number(code), code, qtDescription};
    }
}

NetworkFailure classifyReplyFailure(const QNetworkReply &reply, CancelCause cancelCause)
{
    return classifyNetworkError(reply.error(), reply.errorString(), cancelCause);
}
