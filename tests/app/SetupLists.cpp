// The README lists the packages that `scripts/run` installs; the list must be the one `scripts/setup` uses.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

class SetupListsTest : public QObject
{
    Q_OBJECT

private:
    static QString sourceDir() { return qEnvironmentVariable("QUORVEL_SOURCE_DIR"); }

    static QStringList words(const QString &text)
    {
        QStringList list = text.split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts);
        list.sort();
        return list;
    }

    static QString setupList(const QString &which)
    {
        QProcess setup;
        setup.start(u"bash"_s, {sourceDir() + u"/scripts/setup"_s, u"--list"_s, which});
        if (!setup.waitForFinished(30000) || setup.exitCode() != 0)
            return {};
        return QString::fromUtf8(setup.readAllStandardOutput());
    }

private Q_SLOTS:
    void readmeNamesTheRunPackages()
    {
        QFile readme(sourceDir() + u"/README.md"_s);
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(readme.readAll());
        const QRegularExpression block(u"`scripts/setup --list run`[^\\n]*\\n\\n```\\n(.*?)```"_s,
                                       QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch match = block.match(text);
        QVERIFY2(match.hasMatch(), "README.md has no package list after `scripts/setup --list run`");

        QStringList run = words(setupList(u"run"_s));
        QVERIFY(!run.isEmpty());
        QCOMPARE(words(match.captured(1)), run);
        QCOMPARE(run.removeDuplicates(), 0);

        // The run list is a part of the test list, and the test set-up adds to it.
        const QStringList all = words(setupList(u"test"_s));
        for (const QString &package : run)
            QVERIFY2(all.contains(package), qPrintable(package));
        QVERIFY(all.contains(u"xcompmgr"_s) && !run.contains(u"xcompmgr"_s));
        QVERIFY(!run.contains(u"chromium"_s) && !run.contains(u"stress-ng"_s) && !run.contains(u"clang-14"_s));
    }
};

QTEST_GUILESS_MAIN(SetupListsTest)
#include "SetupLists.moc"
