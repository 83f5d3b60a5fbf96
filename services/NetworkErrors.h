#pragma once

#include <QNetworkReply>
#include <QString>

// How a failed exchange (no HTTP answer at all) is named in error kinds, log lines and dictation log rows.
// The kinds and codes are the product's established ones (the URL-loading codes of the first platform the
// product shipped on), so rows written by every client carry the same values for the same failure.
struct NetworkFailure {
    QString kind;        // "timeout", "no_network", "network_lost", "cancelled" or "network_error_<code>"
    int code = 0;        // -1001 timed out, -1009 not connected, -1005 connection lost, -999 cancelled, ...
    QString description; // human-readable text for log lines and result error texts

    friend bool operator==(const NetworkFailure &, const NetworkFailure &) = default;
};

// Who ended a request that Qt reports as cancelled. Our clients abort nothing themselves: a cancelled reply
// is the transfer time-out (QNetworkRequest::setTransferTimeout) firing, unless the caller says otherwise.
enum class CancelCause { TransferTimeout, Caller };

// The one table from Qt's network errors to the kind and code. `qtDescription` is Qt's own text
// (QNetworkReply::errorString()); time-outs get a fixed text instead, since Qt's reads "Operation canceled".
[[nodiscard]] NetworkFailure classifyNetworkError(QNetworkReply::NetworkError error, const QString &qtDescription,
                                                  CancelCause cancelCause = CancelCause::TransferTimeout);

// The same for a finished reply that carries no HTTP status.
[[nodiscard]] NetworkFailure classifyReplyFailure(const QNetworkReply &reply,
                                                  CancelCause cancelCause = CancelCause::TransferTimeout);
