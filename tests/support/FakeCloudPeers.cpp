#include "FakeCloudPeers.h"

#include "platform/auth/SessionStore.h"
#include "platform/auth/SupabaseAuthClient.h"

FakeCloudPeers::FakeCloudPeers()
{
    const QByteArray base = server.baseUrl().toString().toUtf8();
    qputenv("SUPABASE_URL", base);
    qputenv("SUPABASE_ANON_KEY", auth.publicKey().toUtf8());
    qputenv("BACKEND_URL_PRODUCTION", base);
}

FakeCloudPeers::~FakeCloudPeers()
{
    qunsetenv("SUPABASE_URL");
    qunsetenv("SUPABASE_ANON_KEY");
    qunsetenv("BACKEND_URL_PRODUCTION");
}

std::function<std::unique_ptr<AuthClient>(QUrl, QString)> fileBackedAuthClients(Clock &clock, QString storePath)
{
    return [&clock, storePath = std::move(storePath)](QUrl url, QString key) -> std::unique_ptr<AuthClient> {
        return std::make_unique<SupabaseAuthClient>(std::move(url), std::move(key), clock,
                                                    std::make_unique<FileSessionStore>(storePath));
    };
}
