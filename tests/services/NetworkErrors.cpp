#include "services/NetworkErrors.h"

#include <QTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(CancelCause)

class NetworkErrorsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void classify_data()
    {
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<CancelCause>("cause");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("code");

        using E = QNetworkReply;
        const auto row = [](const char *name, QNetworkReply::NetworkError error, const QString &kind, int code,
                            CancelCause cause = CancelCause::TransferTimeout) {
            QTest::newRow(name) << error << cause << kind << code;
        };
        row("transfer time-out (Qt cancels the reply)", E::OperationCanceledError, u"timeout"_s, -1001);
        row("cancelled by the caller", E::OperationCanceledError, u"cancelled"_s, -999, CancelCause::Caller);
        row("socket time-out", E::TimeoutError, u"timeout"_s, -1001);
        row("proxy time-out", E::ProxyTimeoutError, u"timeout"_s, -1001);
        row("network session failed: not connected", E::NetworkSessionFailedError, u"no_network"_s, -1009);
        row("remote host closed", E::RemoteHostClosedError, u"network_lost"_s, -1005);
        row("temporary network failure", E::TemporaryNetworkFailureError, u"network_lost"_s, -1005);
        row("proxy connection closed", E::ProxyConnectionClosedError, u"network_lost"_s, -1005);
        row("connection refused", E::ConnectionRefusedError, u"network_error_-1004"_s, -1004);
        row("proxy connection refused", E::ProxyConnectionRefusedError, u"network_error_-1004"_s, -1004);
        row("host not found", E::HostNotFoundError, u"network_error_-1003"_s, -1003);
        row("proxy not found", E::ProxyNotFoundError, u"network_error_-1003"_s, -1003);
        row("TLS handshake failed", E::SslHandshakeFailedError, u"network_error_-1200"_s, -1200);
        row("too many redirects", E::TooManyRedirectsError, u"network_error_-1007"_s, -1007);
        row("insecure redirect", E::InsecureRedirectError, u"network_error_-1022"_s, -1022);
        row("background request not allowed", E::BackgroundRequestNotAllowedError, u"network_error_-1020"_s, -1020);
        row("proxy authentication required", E::ProxyAuthenticationRequiredError, u"network_error_-1013"_s, -1013);
        row("unknown protocol", E::ProtocolUnknownError, u"network_error_-1002"_s, -1002);
        row("invalid operation for the protocol", E::ProtocolInvalidOperationError, u"network_error_-1000"_s, -1000);
        row("protocol failure: garbled answer", E::ProtocolFailure, u"network_error_-1011"_s, -1011);
        row("unknown network error", E::UnknownNetworkError, u"network_error_-1"_s, -1);
        row("unknown proxy error", E::UnknownProxyError, u"network_error_-1"_s, -1);
    }
    void classify()
    {
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(CancelCause, cause);
        QFETCH(QString, kind);
        QFETCH(int, code);
        const NetworkFailure failure = classifyNetworkError(error, u"Qt's text"_s, cause);
        QCOMPARE(failure.kind, kind);
        QCOMPARE(failure.code, code);
        if (kind == u"timeout")
            QCOMPARE(failure.description, u"The request timed out."_s);
        else if (kind != u"cancelled")
            QCOMPARE(failure.description, u"Qt's text"_s);
    }
};

QTEST_GUILESS_MAIN(NetworkErrorsTest)
#include "NetworkErrors.moc"
