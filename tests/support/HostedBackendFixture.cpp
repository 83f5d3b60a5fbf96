#include "HostedBackendFixture.h"

#include <QCoreApplication>
#include <QEvent>

HostedBackendFixture::HostedBackendFixture()
{
    qputenv("SUPABASE_URL", server.baseUrlString().toUtf8());
    qputenv("SUPABASE_ANON_KEY", hosted.publicKey().toUtf8());
}

HostedBackendFixture::~HostedBackendFixture()
{
    // Each call's network manager is deleted later; let that happen before the server stops, so that no
    // kept-alive connection holds the server's shutdown.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qunsetenv("SUPABASE_URL");
    qunsetenv("SUPABASE_ANON_KEY");
}

QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}
