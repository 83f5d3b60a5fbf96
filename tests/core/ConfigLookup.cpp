#include "core/Config.h"
#include "core/Enums.h"

#include "LogCapture.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// A bundle folder five levels deep, so that both ".env" candidates lie inside the temporary folder:
// root/a/b/c/d/bundle -> first candidate root/a/.env, second root/a/b/c/d/.env.
class ConfigLookupTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_env;
    QString m_bundle;

    QString firstCandidate() const { return m_env->path(QStringLiteral("a/.env")); }
    QString secondCandidate() const { return m_env->path(QStringLiteral("a/b/c/d/.env")); }

    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

private Q_SLOTS:
    void init()
    {
        m_env.emplace();
        m_bundle = m_env->path(QStringLiteral("a/b/c/d/bundle"));
        QDir().mkpath(m_bundle);
        qunsetenv("QUORVEL_TEST_KEY");
    }
    void cleanup() { qunsetenv("QUORVEL_TEST_KEY"); }

    void dotEnvLines_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected"); // invalid: no entry

        const QVariant none;
        QTest::newRow("blanks around key and value") << QByteArray("KEY = value \t\n") << "KEY" << QVariant(u"value"_s);
        QTest::newRow("value keeps later equals signs") << QByteArray("KEY==x\n") << "KEY" << QVariant(u"=x"_s);
        QTest::newRow("leading equals signs skipped") << QByteArray("=KEY=x\n") << "KEY" << QVariant(u"x"_s);
        QTest::newRow("empty value skipped") << QByteArray("KEY=\n") << "KEY" << none;
        QTest::newRow("blank value skipped") << QByteArray("KEY=   \n") << "KEY" << none;
        QTest::newRow("value without key skipped") << QByteArray("=x\n") << "x" << none;
        QTest::newRow("key alone skipped") << QByteArray("KEY\n") << "KEY" << none;
        QTest::newRow("comment line") << QByteArray("#KEY=x\n") << "#KEY" << none;
        QTest::newRow("indented comment line") << QByteArray("   # KEY=x\n") << "# KEY" << none;
        QTest::newRow("trailing note stays in value") << QByteArray("KEY=x # note\n") << "KEY" << QVariant(u"x # note"_s);
        QTest::newRow("quotes are kept") << QByteArray("KEY=\"quoted value\"\n") << "KEY" << QVariant(u"\"quoted value\""_s);
        QTest::newRow("later line wins") << QByteArray("KEY=first\nKEY=second\n") << "KEY" << QVariant(u"second"_s);
        QTest::newRow("CRLF line ends") << QByteArray("A=1\r\nKEY=crlf\r\n") << "KEY" << QVariant(u"crlf"_s);
        QTest::newRow("unicode line separator") << QByteArray("A=1\xe2\x80\xa8KEY=ls") << "KEY" << QVariant(u"ls"_s);
        QTest::newRow("no-break space is a blank") << QByteArray("\xc2\xa0KEY\xc2\xa0=\xc2\xa0v\xc2\xa0") << "KEY" << QVariant(u"v"_s);
        QTest::newRow("export keyword stays in key") << QByteArray("export KEY=x\n") << "export KEY" << QVariant(u"x"_s);
    }

    void dotEnvLines()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, key);
        QFETCH(QVariant, expected);
        write(secondCandidate(), file);
        const ConfigLookup lookup(m_bundle, {});
        const auto value = lookup.dotEnv().value(key);
        if (expected.isValid())
            QCOMPARE(value, expected.toString());
        else
            QVERIFY(!lookup.dotEnv().contains(key));
        for (auto it = lookup.dotEnv().cbegin(); it != lookup.dotEnv().cend(); ++it)
            QVERIFY(!it.key().isEmpty() && !it.value().isEmpty());
    }

    void sources_data()
    {
        QTest::addColumn<QByteArray>("first");  // null: no file
        QTest::addColumn<QByteArray>("second"); // null: no file
        QTest::addColumn<QVariant>("environment"); // invalid: unset
        QTest::addColumn<QVariant>("compiledDefault");
        QTest::addColumn<QVariant>("expected");

        const QVariant none;
        QTest::newRow("first candidate wins over second")
            << QByteArray("QUORVEL_TEST_KEY=far\n") << QByteArray("QUORVEL_TEST_KEY=near\n") << none << none << QVariant(u"far"_s);
        QTest::newRow("first candidate wins even without the key")
            << QByteArray("OTHER=1\n") << QByteArray("QUORVEL_TEST_KEY=near\n") << none << none << none;
        QTest::newRow("first not UTF-8: second is read")
            << QByteArray("QUORVEL_TEST_KEY=\xff\xfe\n") << QByteArray("QUORVEL_TEST_KEY=near\n") << none << none << QVariant(u"near"_s);
        QTest::newRow("second alone")
            << QByteArray() << QByteArray("QUORVEL_TEST_KEY=near\n") << none << none << QVariant(u"near"_s);
        QTest::newRow("file shadows environment")
            << QByteArray() << QByteArray("QUORVEL_TEST_KEY=file\n") << QVariant(u"env"_s) << QVariant(u"default"_s) << QVariant(u"file"_s);
        QTest::newRow("environment shadows default")
            << QByteArray() << QByteArray() << QVariant(u"env"_s) << QVariant(u"default"_s) << QVariant(u"env"_s);
        QTest::newRow("empty environment value is returned")
            << QByteArray() << QByteArray() << QVariant(u""_s) << QVariant(u"default"_s) << QVariant(u""_s);
        QTest::newRow("compiled default last")
            << QByteArray() << QByteArray() << none << QVariant(u"default"_s) << QVariant(u"default"_s);
        QTest::newRow("nowhere: no value")
            << QByteArray() << QByteArray() << none << none << none;
    }

    void sources()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(QVariant, environment);
        QFETCH(QVariant, compiledDefault);
        QFETCH(QVariant, expected);

        if (!first.isNull())
            write(firstCandidate(), first);
        if (!second.isNull())
            write(secondCandidate(), second);
        if (environment.isValid())
            qputenv("QUORVEL_TEST_KEY", environment.toString().toUtf8());
        QHash<QString, QString> defaults;
        if (compiledDefault.isValid())
            defaults.insert(QStringLiteral("QUORVEL_TEST_KEY"), compiledDefault.toString());

        const ConfigLookup lookup(m_bundle, defaults);
        const auto value = lookup.value(QStringLiteral("QUORVEL_TEST_KEY"));
        QCOMPARE(value.has_value(), expected.isValid());
        if (expected.isValid()) {
            QCOMPARE(*value, expected.toString());
            QVERIFY(!value->isNull());
        }
    }

    void onlySmallRegularFilesAreRead_data()
    {
        QTest::addColumn<TestEnvironment::HostileFile>("kind");
        QTest::newRow("a FIFO nobody writes to") << TestEnvironment::HostileFile::Fifo;
        QTest::newRow("a link to /dev/zero") << TestEnvironment::HostileFile::EndlessDevice;
        QTest::newRow("past 1 MB") << TestEnvironment::HostileFile::LargerThanOneMegabyte;
    }

    // Start-up must neither hang on a FIFO nor read an endless device: such a ".env" is passed over.
    void onlySmallRegularFilesAreRead()
    {
        QFETCH(TestEnvironment::HostileFile, kind);
        TestEnvironment::makeHostileFile(firstCandidate(), kind);
        write(secondCandidate(), "QUORVEL_TEST_KEY=near\n");
        const ConfigLookup lookup(m_bundle, {});
        QCOMPARE(lookup.value(u"QUORVEL_TEST_KEY"_s), std::optional(u"near"_s));
    }

    void aFileOthersCouldHaveWrittenIsPassedOver_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("why");
        QTest::newRow("file writable by others") << u"file 0666"_s << u"writable by group or others"_s;
        QTest::newRow("file writable by its group") << u"file 0620"_s << u"writable by group or others"_s;
        QTest::newRow("folder writable by others") << u"folder 0777"_s << u"its folder %1 is writable by group or others"_s;
        QTest::newRow("file of another user") << u"owner"_s << u"owned by user 65534, not by us"_s;
    }

    // Whoever could write the ".env" could point the backends at their own server and receive the user's
    // tokens and audio: such a file is passed over for the next candidate, and both are named in the log.
    void aFileOthersCouldHaveWrittenIsPassedOver()
    {
        QFETCH(QString, change);
        QFETCH(QString, why);
        write(firstCandidate(), "QUORVEL_TEST_KEY=planted\n");
        write(secondCandidate(), "QUORVEL_TEST_KEY=near\n");
        const QByteArray first = QFile::encodeName(firstCandidate());
        const QByteArray folder = QFile::encodeName(QFileInfo(firstCandidate()).absolutePath());
        if (change == u"owner"_s) {
            if (::geteuid() != 0)
                QSKIP("giving a file to another user needs root");
            QCOMPARE(::chown(first.constData(), 65534, 65534), 0);
        } else if (change.startsWith(u"file "_s)) {
            QCOMPARE(::chmod(first.constData(), mode_t(change.mid(5).toUInt(nullptr, 8))), 0);
        } else {
            QCOMPARE(::chmod(folder.constData(), mode_t(change.mid(7).toUInt(nullptr, 8))), 0);
        }

        LogCapture log;
        const ConfigLookup lookup(m_bundle, {});
        QCOMPARE(lookup.value(u"QUORVEL_TEST_KEY"_s), std::optional(u"near"_s));
        const QString reason = why.contains(u"%1"_s) ? why.arg(QString::fromLocal8Bit(folder)) : why;
        QVERIFY2(log.contains(u"Ignoring %1: %2"_s.arg(firstCandidate(), reason)), qPrintable(log.texts().join(u'\n')));
        QVERIFY(log.contains(u"Configuration read from %1"_s.arg(secondCandidate())));
    }

    void aStickyFolderAndARootFileAreTrusted()
    {
        write(firstCandidate(), "QUORVEL_TEST_KEY=far\n");
        QCOMPARE(::chmod(QFile::encodeName(QFileInfo(firstCandidate()).absolutePath()).constData(), 01777), 0);
        if (::geteuid() == 0)
            QCOMPARE(::chown(QFile::encodeName(firstCandidate()).constData(), 0, 0), 0);
        LogCapture log;
        const ConfigLookup lookup(m_bundle, {});
        QCOMPARE(lookup.value(u"QUORVEL_TEST_KEY"_s), std::optional(u"far"_s));
        QVERIFY(log.contains(u"Configuration read from %1"_s.arg(firstCandidate())));
    }

    void environmentIsReadAtEachLookup()
    {
        const ConfigLookup lookup(m_bundle, {});
        QVERIFY(!lookup.value(QStringLiteral("QUORVEL_TEST_KEY")));
        qputenv("QUORVEL_TEST_KEY", "later");
        QCOMPARE(lookup.value(QStringLiteral("QUORVEL_TEST_KEY")), QStringLiteral("later"));
    }

    void compiledDefaultsLeaveUnsetKeysOut()
    {
        for (auto it = ConfigLookup::compiledDefaults().cbegin(); it != ConfigLookup::compiledDefaults().cend(); ++it)
            QVERIFY2(!it.value().isEmpty(), qPrintable(it.key()));
        QVERIFY(!ConfigLookup::compiledDefaults().contains(QStringLiteral("GROQ_API_KEY")));
    }

    void enumerationsMatchRawValuesExactly_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("isLevel");
        QTest::newRow("standard") << u"standard"_s << true;
        QTest::newRow("capitalised Standard") << u"Standard"_s << false;
        QTest::newRow("leading blank") << u" light"_s << false;
        QTest::newRow("polished") << u"polished"_s << true;
        QTest::newRow("empty") << QString() << false;
    }

    void enumerationsMatchRawValuesExactly()
    {
        QFETCH(QString, raw);
        QFETCH(bool, isLevel);
        const auto level = fromRawValue<CleanupLevel>(raw);
        QCOMPARE(level.has_value(), isLevel);
        if (level)
            QCOMPARE(rawValue(*level), raw);
    }

    void enumerationCaseLists()
    {
        QCOMPARE(fromRawValue<CleanupMode>(u"none"_s), CleanupMode::none);
        QCOMPARE(allCleanupLevels(), (QList<CleanupLevel>{CleanupLevel::light, CleanupLevel::standard, CleanupLevel::polished}));
        QStringList modes;
        for (CleanupMode mode : allCleanupModes())
            modes << rawValue(mode);
        QCOMPARE(modes, (QStringList{u"none"_s, u"regex"_s, u"haiku"_s, u"ollama"_s}));
        QCOMPARE(rawValue(DictationMode::online), u"online"_s);
        QVERIFY(!fromRawValue<DictationMode>(u"Online"_s));
    }
};

QTEST_GUILESS_MAIN(ConfigLookupTest)
#include "ConfigLookup.moc"
