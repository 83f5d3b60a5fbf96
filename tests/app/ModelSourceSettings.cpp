#include "app/ModelSourceSettings.h"

#include "LogCapture.h"

#include <QTest>

using namespace Qt::StringLiterals;

class ModelSourceSettingsTest : public QObject
{
    Q_OBJECT

private:
    static inline const QByteArray kBaseUrl = "QUORVEL_MODEL_BASE_URL";
    static inline const QByteArray kSize = "QUORVEL_MODEL_SIZE";
    static inline const QByteArray kSha256 = "QUORVEL_MODEL_SHA256";

    static void set(const QByteArray &key, const QString &value)
    {
        if (value.isNull())
            qunsetenv(key.constData());
        else
            qputenv(key.constData(), value.toUtf8());
    }

private Q_SLOTS:
    void cleanup()
    {
        for (const QByteArray &key : {kBaseUrl, kSize, kSha256})
            qunsetenv(key.constData());
    }

    void keysOverrideTheBuiltInSource_data()
    {
        const auto builtIn = *ModelDownloader::sourceForVariant(u"large-v3_turbo_954MB"_s);
        const QString builtInUrl = ModelDownloader::defaultRepositoryUrl().toString();
        const QString sha(64, u'a');
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("sha256");
        QTest::addColumn<QString>("expectedUrl");
        QTest::addColumn<qint64>("expectedSize");
        QTest::addColumn<QByteArray>("expectedSha256");
        QTest::addColumn<bool>("warned");
        QTest::newRow("absent: built in") << QString() << QString() << QString() << builtInUrl << builtIn.size
                                          << builtIn.sha256Hex << false;
        QTest::newRow("a mirror") << u"http://127.0.0.1:8080/models/"_s << u" 12345 "_s << sha.toUpper()
                                  << u"http://127.0.0.1:8080/models"_s << qint64(12345) << sha.toLatin1() << false;
        QTest::newRow("not a web address") << u"file:///tmp/models"_s << QString() << QString() << builtInUrl
                                           << builtIn.size << builtIn.sha256Hex << true;
        QTest::newRow("size not a number") << QString() << u"874MB"_s << QString() << builtInUrl << builtIn.size
                                           << builtIn.sha256Hex << true;
        QTest::newRow("size zero") << QString() << u"0"_s << QString() << builtInUrl << builtIn.size
                                   << builtIn.sha256Hex << true;
        QTest::newRow("checksum too short") << QString() << QString() << u"abc123"_s << builtInUrl << builtIn.size
                                            << builtIn.sha256Hex << true;
    }

    void keysOverrideTheBuiltInSource()
    {
        QFETCH(QString, baseUrl);
        QFETCH(QString, size);
        QFETCH(QString, sha256);
        set(kBaseUrl, baseUrl);
        set(kSize, size);
        set(kSha256, sha256);
        LogCapture log;
        QTEST(ModelSourceSettings::repositoryUrl().toString(), "expectedUrl");
        const auto source = ModelSourceSettings::sourceForVariant(u"large-v3_turbo_954MB"_s);
        QVERIFY(source);
        QTEST(source->size, "expectedSize");
        QTEST(source->sha256Hex, "expectedSha256");
        QCOMPARE(source->fileName, u"ggml-large-v3-turbo-q8_0.bin"_s);
        QTEST(log.contains(u"Ignoring"_s), "warned");
        QVERIFY(!ModelSourceSettings::sourceForVariant(u"tiny"_s));
    }
};

QTEST_GUILESS_MAIN(ModelSourceSettingsTest)
#include "ModelSourceSettings.moc"
