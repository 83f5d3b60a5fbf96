// Cleans the text of a dictation at the recording limit (300 s of fast speech, several thousand words
// with fillers, stutters and spoken commands) and prints the time per cleanup.
#include "core/RegexCleanupService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QString longDictation(int wordCount)
{
    // A fixed phrase cycle keeps the text reproducible; every rule family gets something to do.
    const QStringList phrases = {
        QStringLiteral("um so I went to the the store and"),
        QStringLiteral("you know it was basically closed because"),
        QStringLiteral("I like pizza but like, the the owner said"),
        QStringLiteral("new line we need to stop. so let's go"),
        QStringLiteral("right, that works and   the cat , sat"),
        QStringLiteral("hmm okay literally anyway new paragraph then"),
    };
    QStringList words;
    for (int i = 0; words.size() < wordCount; ++i)
        words += phrases.at(i % phrases.size()).split(u' ');
    words.resize(wordCount);
    return words.join(u' ');
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.quorvel.app.RegexCleanup.info=false"));

    // 300 s of speech gives about 900 words at 180 per minute; five thousand is a generous upper bound.
    constexpr int kWords = 5000;
    constexpr int kRuns = 20;
    const QString text = longDictation(kWords);
    RegexCleanupService service;

    QString result = service.apply(text); // warm-up: compiles the rules once
    std::vector<double> ms;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        result = service.apply(text);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("regex cleanup: %d words (%lld chars -> %lld chars): median %.2f ms, min %.2f ms, max %.2f ms over %d runs\n",
                kWords, qint64(text.size()), qint64(result.size()), ms[ms.size() / 2], ms.front(), ms.back(), kRuns);
    return 0;
}
