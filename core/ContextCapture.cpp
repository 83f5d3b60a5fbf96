#include "core/ContextCapture.h"

#include "platform/AccessibilityReader.h"
#include "platform/Logging.h"
#include "platform/WindowCapture.h"
#include "platform/Workspace.h"

#include <QBuffer>
#include <QImageWriter>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>

QUORVEL_LOGGING_CATEGORY(lcAccessibility, "Accessibility");

namespace {

constexpr qint64 kSelectedTextLimit = 500;
constexpr qint64 kVisibleTextLimit = 1000;

// The first `limit` user-perceived characters of `text`, followed by "..." when anything was cut.
QString cutToPerceivedLength(const QString &text, qint64 limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 count = 0;
    qsizetype end = 0;
    while (count < limit) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            return text; // fewer than `limit` characters: kept whole
        end = next;
        ++count;
    }
    if (end >= text.size())
        return text; // exactly `limit` characters
    return text.left(end) + QStringLiteral("...");
}

// Text that shows the user nothing: only object replacement characters (the stand-ins for embedded
// objects a page exposes before its content is ready) and white space.
bool showsNothing(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c == QChar::ObjectReplacementCharacter || c.isSpace(); });
}

bool isTildeRow(QStringView row)
{
    return row.trimmed() == u"~";
}

// A terminal's screen as the prompt should see it: every row without its trailing blanks, no blank rows
// at the end (a terminal exposes its whole height), and each run of three or more rows of only "~" (vim
// and less mark the lines past the end of a file so) collapsed to one.
QString trimmedTerminalScreen(const QString &screen)
{
    QStringList rows;
    const QStringList lines = screen.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size();) {
        qsizetype run = i;
        while (run < lines.size() && isTildeRow(lines[run]))
            ++run;
        if (run - i >= 3) {
            rows.append(QStringLiteral("~"));
            i = run;
            continue;
        }
        QString row = lines[i];
        qsizetype end = row.size();
        while (end > 0 && row[end - 1].isSpace())
            --end;
        row.truncate(end);
        rows.append(row);
        ++i;
    }
    while (!rows.isEmpty() && rows.last().isEmpty())
        rows.removeLast();
    return rows.join(QLatin1Char('\n'));
}

// What of the focused element's text is worth a prompt line.
std::optional<QString> usefulText(std::optional<QString> text, const std::optional<QString> &role)
{
    if (!text)
        return text;
    if (role == QLatin1String("terminal"))
        text = trimmedTerminalScreen(*text);
    if (!text->isEmpty() && showsNothing(*text))
        return std::nullopt;
    return text;
}

QByteArray orNil(const std::optional<QString> &value)
{
    return value ? value->toUtf8() : QByteArrayLiteral("nil");
}

} // namespace

std::optional<QString> TextContext::promptText() const
{
    QStringList lines;
    if (appName)
        lines << QStringLiteral("App: ") + *appName;
    if (windowTitle)
        lines << QStringLiteral("Window: ") + *windowTitle;
    if (selectedText && !selectedText->isEmpty())
        lines << QStringLiteral("Selected text: ") + cutToPerceivedLength(*selectedText, kSelectedTextLimit);
    if (focusedElementText && !focusedElementText->isEmpty())
        lines << QStringLiteral("Visible text near cursor: ")
                     + cutToPerceivedLength(*focusedElementText, kVisibleTextLimit);
    if (lines.isEmpty())
        return std::nullopt;
    return lines.join(QLatin1Char('\n'));
}

ContextCapture::ContextCapture(const AppEnvironment &env)
    : m_workspace(env.workspace)
    , m_accessibility(env.accessibility)
    , m_windowCapture(env.windowCapture)
{
}

AppContext ContextCapture::currentAppContext() const
{
    AppContext context;
    if (const auto app = m_workspace ? m_workspace->frontmostApplication() : std::nullopt) {
        if (app->localizedName)
            context.appName = *app->localizedName;
        context.bundleId = app->bundleIdentifier;
    }
    context.category = AppContext::categoryForBundleId(context.bundleId);
    return context;
}

QSize ContextCapture::scaledPictureSize(QSize windowSize)
{
    if (windowSize.width() <= 0 || windowSize.height() <= 0)
        return {};
    const double factor = std::min(double(kMaxPictureWidth) / windowSize.width(), 1.0);
    return QSize(int(windowSize.width() * factor), int(windowSize.height() * factor));
}

std::optional<QByteArray> ContextCapture::captureFrontmostWindowJPEG() const
{
    if (!m_workspace || !m_windowCapture)
        return std::nullopt;
    const auto app = m_workspace->frontmostApplication();
    if (!app || !app->processId)
        return std::nullopt;
    const auto picture = m_windowCapture->captureFrontmostWindow(*app->processId);
    if (!picture || picture->isNull())
        return std::nullopt;

    // A window far wider than tall can scale to no rows at all: there is nothing to encode then.
    const QSize target = scaledPictureSize(picture->size());
    if (target.isEmpty())
        return std::nullopt;
    QImage image = target == picture->size()
        ? *picture
        : picture->scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // JPEG keeps no transparency; what is left of the window's alpha must not tint the colours.
    if (image.hasAlphaChannel())
        image = image.convertToFormat(QImage::Format_RGB32);

    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, QByteArrayLiteral("jpeg"));
    writer.setQuality(kPictureQuality);
    if (!writer.write(image) || jpeg.isEmpty())
        return std::nullopt;
    return jpeg;
}

std::optional<TextContext> ContextCapture::captureTextContext() const
{
    if (!m_workspace)
        return std::nullopt;
    const auto app = m_workspace->frontmostApplication();
    if (!app)
        return std::nullopt;

    TextContext context;
    context.appName = app->localizedName;

    AccessibilitySnapshot snapshot;
    if (app->processId && m_accessibility)
        snapshot = m_accessibility->readApplication(*app->processId);
    context.windowTitle = snapshot.windowTitle;

    if (!snapshot.focusedElement) {
        qCInfo(lcAccessibility, "Could not get focused element (status: %d)", snapshot.focusedElementStatus);
    } else {
        context.focusedElementRole = snapshot.focusedElement->role;
        context.focusedElementText = usefulText(snapshot.focusedElement->text, context.focusedElementRole);
        context.selectedText = snapshot.focusedElement->selectedText;
        if (context.selectedText && !context.selectedText->isEmpty() && showsNothing(*context.selectedText))
            context.selectedText = QString(); // as good as nothing selected
        qCInfo(lcAccessibility, "Focused element: role=%s, valueLen=%lld, selectedLen=%lld",
               orNil(context.focusedElementRole).constData(),
               perceivedLength(context.focusedElementText.value_or(QString())),
               perceivedLength(context.selectedText.value_or(QString())));
    }

    const bool hasText = context.windowTitle || context.focusedElementText || context.selectedText;
    qCInfo(lcAccessibility, "[A11Y] Context captured: app=%s, window=%s, hasText=%s",
           orNil(context.appName).constData(), orNil(context.windowTitle).constData(), boolText(hasText));
    return context;
}
