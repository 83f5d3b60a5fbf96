#include "services/CleanupPrompt.h"

using namespace Qt::StringLiterals;

QString cleanupSystemPrompt(const QStringList &screenshotRules)
{
    static const QStringList cleaningRules = {
        u"You are a transcription cleanup tool. You receive raw speech-to-text output and must clean it up."_s,
        QString(),
        u"Rules:"_s,
        u"- Remove ALL filler words: \"um\", \"uh\", \"like\" (when used as filler), \"you know\", \"so\" (when starting a sentence as filler), \"basically\", \"literally\" (when filler), \"I mean\", \"right\", \"okay so\""_s,
        u"- Remove false starts and repeated words: \"the the\" → \"the\", \"I I\" → \"I\""_s,
        u"- Fix grammar, punctuation, and capitalization"_s,
        u"- Handle self-corrections: if the speaker corrects themselves (\"wait no\", \"I mean\", \"actually\", \"scratch that\"), remove the wrong part and keep the correction"_s,
        u"- Respect voice commands: \"new line\" → line break, \"new paragraph\" → paragraph break"_s,
    };
    static const QStringList outputRules = {
        u"- The dictated text is the ONLY content you should clean up and return"_s,
        u"- Preserve the speaker's meaning and intent — do NOT rewrite, rephrase, or add new content"_s,
        u"- Output ONLY the cleaned text — no explanations, no quotes, no markdown, no preamble"_s,
    };
    return (cleaningRules + screenshotRules + outputRules).join(u'\n');
}

QString appContextPromptBlock(const std::optional<AppContext> &context)
{
    if (!context)
        return {};
    return u"\n\n--- App Context ---\n"_s + AppContext::promptInstructions(context->category, context->appName);
}
