#pragma once

#include "core/CleanupProvider.h"

// The rule-based cleanup: spoken commands, filler words, repeated words, spacing, capital letters and a
// final full stop, applied in that order. It needs no network and no model, keeps no state and cannot
// fail: any text, the empty one included, yields a text (possibly empty).
class RegexCleanupService : public CleanupProvider
{
    Q_OBJECT
public:
    using CleanupProvider::CleanupProvider;

    // The whole rule chain, synchronously on the calling thread. Logs the "[TIMING]" line.
    [[nodiscard]] QString apply(const QString &text) const;

    // The picture and the context are ignored. The rules run on the background pool, so a long
    // dictation never stalls the GUI thread.
    [[nodiscard]] QCoro::Task<QString> clean(QString text, std::optional<QByteArray> windowPicture = std::nullopt,
                                             std::optional<AppContext> context = std::nullopt) override;

    // The three steps after the word rules.
    [[nodiscard]] static QString normalizeSpacing(const QString &text);
    [[nodiscard]] static QString capitalizeSentences(const QString &text);
    [[nodiscard]] static QString ensureTerminalPunctuation(const QString &text);
};
