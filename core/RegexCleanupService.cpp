#include "core/RegexCleanupService.h"

#include "platform/Async.h"
#include "platform/Logging.h"

#include <QElapsedTimer>
#include <QTextBoundaryFinder>

#include <qcoro/qcorofuture.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

QUORVEL_LOGGING_CATEGORY(lcRegexCleanup, "RegexCleanup")

namespace {

// The rules were written for ICU's regular expressions (its "\w", "\s", "\b", bounded look-behind with
// alternatives of different lengths, "$1" templates), so they run on ICU itself rather than on a
// look-alike engine.
struct Rule {
    const char16_t *pattern;
    uint32_t flags;
    const char16_t *replacement;
};

constexpr uint32_t kNoOptions = 0;
constexpr uint32_t kIgnoreCase = UREGEX_CASE_INSENSITIVE;

// Spoken commands, then fillers, then repeated words: the order matters (a filler removed by a later rule
// never exposes a word to an earlier one).
const Rule kWordRules[] = {
    {u"(?i)\\bnew paragraph\\b", kNoOptions, u"\n\n"},
    {u"(?i)\\bnew line\\b", kNoOptions, u"\n"},

    {u"\\bokay so\\b", kIgnoreCase, u""},
    {u"\\byou know\\b", kIgnoreCase, u""},
    {u"\\bI mean\\b", kIgnoreCase, u""},
    {u"\\bbasically\\b", kIgnoreCase, u""},
    {u"\\bliterally\\b", kIgnoreCase, u""},
    {u"\\banyways\\b", kIgnoreCase, u""},
    {u"\\banyway\\b", kIgnoreCase, u""},
    {u"\\bso\\b(?=\\s*,)", kIgnoreCase, u""},
    {u"(?<=^|\\.\\s)\\bso\\b\\s*", kIgnoreCase, u""},
    {u"\\blike\\b(?=\\s*,)", kIgnoreCase, u""},
    {u"(?<=\\s)\\blike\\b(?=\\s)", kIgnoreCase, u""},
    {u"\\bright\\b(?=\\s*,)", kIgnoreCase, u""},
    {u"\\bum+\\b", kIgnoreCase, u""},
    {u"\\buh+\\b", kIgnoreCase, u""},
    {u"\\bah+\\b", kIgnoreCase, u""},
    {u"\\bmm+\\b", kIgnoreCase, u""},
    {u"\\bhmm+\\b", kIgnoreCase, u""},

    // Only spaces and tabs may separate the repeats: a spoken line break between two equal words
    // ("... it new paragraph it is") is a sentence boundary, not a stutter.
    {u"\\b(\\w+)([ \\t]+\\1)+\\b", kIgnoreCase, u"$1"},
};

const Rule kCollapseSpaces = {u" {2,}", kNoOptions, u" "};
const Rule kSpaceBeforePunctuation = {u"\\s+([.,!?;:])", kNoOptions, u"$1"};
const char16_t *const kSentenceStart = u"([.!?]\\s+)(\\w)";

icu::UnicodeString toIcu(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const char16_t *>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// Compiled once per process and shared: ICU patterns are immutable and safe to match from several
// threads, each call making matchers of its own. A pattern that does not compile stays null and is skipped.
std::shared_ptr<const icu::RegexPattern> compile(const char16_t *pattern, uint32_t flags)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::shared_ptr<const icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString(pattern), flags, parseError, status));
    if (U_FAILURE(status))
        return nullptr;
    return compiled;
}

struct CompiledRule {
    std::shared_ptr<const icu::RegexPattern> pattern;
    icu::UnicodeString replacement;
};

CompiledRule compileRule(const Rule &rule)
{
    return {compile(rule.pattern, rule.flags), icu::UnicodeString(rule.replacement)};
}

const std::vector<CompiledRule> &wordRules()
{
    static const std::vector<CompiledRule> rules = [] {
        std::vector<CompiledRule> compiled;
        for (const Rule &rule : kWordRules)
            compiled.push_back(compileRule(rule));
        return compiled;
    }();
    return rules;
}

const CompiledRule &collapseSpaces()
{
    static const CompiledRule rule = compileRule(kCollapseSpaces);
    return rule;
}

const CompiledRule &spaceBeforePunctuation()
{
    static const CompiledRule rule = compileRule(kSpaceBeforePunctuation);
    return rule;
}

const icu::RegexPattern *sentenceStart()
{
    static const std::shared_ptr<const icu::RegexPattern> pattern = compile(kSentenceStart, kNoOptions);
    return pattern.get();
}

// Every non-overlapping match, left to right over the whole text. A failure leaves the text as it was.
icu::UnicodeString replaceAll(const icu::UnicodeString &text, const CompiledRule &rule)
{
    if (!rule.pattern)
        return text;
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher(rule.pattern->matcher(text, status));
    if (U_FAILURE(status))
        return text;
    icu::UnicodeString result = matcher->replaceAll(rule.replacement, status);
    return U_FAILURE(status) ? text : result;
}

QString replaceAll(const QString &text, const CompiledRule &rule)
{
    return fromIcu(replaceAll(toIcu(text), rule));
}

// Spaces, tabs and the other space separators, but not line breaks.
bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimHorizontalSpace(const QString &line)
{
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && isHorizontalSpace(line.at(begin)))
        ++begin;
    while (end > begin && isHorizontalSpace(line.at(end - 1)))
        --end;
    return line.mid(begin, end - begin);
}

// Lines end at a line feed; a carriage return and line feed together are one character and stay inside
// the line. Empty lines are kept.
QStringList splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'\n' && !(i > 0 && text.at(i - 1) == u'\r')) {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    lines.append(text.mid(start));
    return lines;
}

QString runRules(const QString &text)
{
    QElapsedTimer elapsed;
    elapsed.start();

    icu::UnicodeString working = toIcu(text);
    for (const CompiledRule &rule : wordRules())
        working = replaceAll(working, rule);
    QString result = fromIcu(working);

    result = RegexCleanupService::normalizeSpacing(result);
    result = RegexCleanupService::capitalizeSentences(result);
    result = RegexCleanupService::ensureTerminalPunctuation(result);

    qCInfo(lcRegexCleanup, "[TIMING] Regex cleanup: %ss — %lld → %lld chars",
           qUtf8Printable(formatSeconds(double(elapsed.nsecsElapsed()) / 1e9, 3)), perceivedLength(text),
           perceivedLength(result));
    return result;
}

} // namespace

QString RegexCleanupService::apply(const QString &text) const
{
    return runRules(text);
}

QCoro::Task<QString> RegexCleanupService::clean(QString text, std::optional<QByteArray>, std::optional<AppContext>)
{
    // The rules touch nothing but their own copy of the text, so the pool may run them while this
    // object's thread serves the interface.
    auto backgroundWork = onBackgroundPool([text = std::move(text)] { return runRules(text); });
    co_return co_await backgroundWork;
}

QString RegexCleanupService::normalizeSpacing(const QString &text)
{
    QString result = replaceAll(text, collapseSpaces());
    result = replaceAll(result, spaceBeforePunctuation());

    QStringList lines = splitLines(result);
    for (QString &line : lines)
        line = trimHorizontalSpace(line);
    return lines.join(u'\n').trimmed();
}

QString RegexCleanupService::capitalizeSentences(const QString &text)
{
    if (text.isEmpty())
        return text;

    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    const qsizetype firstEnd = graphemes.toNextBoundary();
    QString result = text.left(firstEnd).toUpper() + text.mid(firstEnd);

    const icu::RegexPattern *pattern = sentenceStart();
    if (!pattern)
        return result;
    const icu::UnicodeString subject = toIcu(result);
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(subject, status));
    if (U_FAILURE(status))
        return result;
    std::vector<std::pair<qsizetype, qsizetype>> letters;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher->start(2, status);
        const int32_t end = matcher->end(2, status);
        if (U_FAILURE(status))
            break;
        letters.emplace_back(start, end - start);
    }
    // Backwards, so that an upper-case form longer than its letter keeps the earlier positions valid.
    for (auto it = letters.rbegin(); it != letters.rend(); ++it)
        result.replace(it->first, it->second, result.mid(it->first, it->second).toUpper());
    return result;
}

QString RegexCleanupService::ensureTerminalPunctuation(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return text;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    graphemes.toEnd();
    const qsizetype lastStart = graphemes.toPreviousBoundary();
    const QStringView last = QStringView(trimmed).mid(lastStart);
    if (last == u"." || last == u"!" || last == u"?")
        return trimmed;
    return trimmed + u'.';
}
