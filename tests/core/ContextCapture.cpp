#include "core/ContextCapture.h"

#include "FakeAccessibilityReader.h"
#include "FakeWindowCapture.h"
#include "FakeWorkspace.h"
#include "LogCapture.h"

#include <QBuffer>
#include <QImageReader>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kPid = 4242;

QString repeated(const QString &unit, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

QImage gradient(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
    }
    return image;
}

} // namespace

class ContextCaptureTest : public QObject
{
    Q_OBJECT

private:
    FakeWorkspace m_workspace;
    FakeAccessibilityReader m_accessibility;
    FakeWindowCapture m_windows;

    [[nodiscard]] ContextCapture makeCapture()
    {
        AppEnvironment env;
        env.workspace = &m_workspace;
        env.accessibility = &m_accessibility;
        env.windowCapture = &m_windows;
        return ContextCapture(env);
    }

    void setFrontmost(std::optional<QString> name, std::optional<QString> id, std::optional<qint64> pid = kPid)
    {
        FrontmostApplication app;
        app.processId = pid;
        app.localizedName = std::move(name);
        app.bundleIdentifier = std::move(id);
        m_workspace.frontmost = app;
    }

private Q_SLOTS:
    void init()
    {
        m_workspace = FakeWorkspace();
        m_accessibility = FakeAccessibilityReader();
        m_windows = FakeWindowCapture();
    }

    void categoryForBundleId_data()
    {
        QTest::addColumn<std::optional<QString>>("bundleId");
        QTest::addColumn<AppContext::Category>("expected");
        using C = AppContext::Category;
        const std::pair<const char *, C> listed[] = {
            {"com.apple.mail", C::email}, {"com.microsoft.Outlook", C::email},
            {"com.readdle.smartemail.macos", C::email}, {"com.superhuman.Superhuman", C::email},
            {"com.airmail.Airmail-for-Mac", C::email},
            {"com.tinyspeck.slackmacgap", C::chat}, {"com.apple.MobileSMS", C::chat}, {"com.hnc.Discord", C::chat},
            {"ru.keepcoder.Telegram", C::chat}, {"net.whatsapp.WhatsApp", C::chat}, {"com.facebook.archon", C::chat},
            {"us.zoom.xos", C::chat}, {"com.microsoft.teams2", C::chat}, {"com.linear", C::chat},
            {"com.apple.dt.Xcode", C::codeEditor}, {"com.microsoft.VSCode", C::codeEditor},
            {"com.todesktop.230313mzl4w4u92", C::codeEditor}, {"dev.zed.Zed", C::codeEditor},
            {"com.sublimetext.4", C::codeEditor}, {"com.jetbrains.intellij", C::codeEditor},
            {"com.googlecode.iterm2", C::codeEditor}, {"com.apple.Terminal", C::codeEditor},
            {"com.apple.Notes", C::notes}, {"notion.id", C::notes}, {"md.obsidian", C::notes},
            {"com.bear-writer.bear", C::notes}, {"com.evernote.Evernote", C::notes},
            {"com.apple.iWork.Pages", C::notes}, {"com.microsoft.Word", C::notes},
            {"com.apple.Safari", C::browser}, {"com.google.Chrome", C::browser}, {"org.mozilla.firefox", C::browser},
            {"company.thebrowser.Browser", C::browser}, {"com.brave.Browser", C::browser},
            {"com.microsoft.edgemac", C::browser},
            // the same applications' Linux desktop-entry ids and window classes
            {"org.gnome.Evolution", C::email}, {"thunderbird", C::email}, {"org.telegram.desktop", C::chat},
            {"TelegramDesktop", C::chat}, {"slack", C::chat}, {"Slack", C::chat}, {"discord", C::chat},
            {"code", C::codeEditor}, {"Code", C::codeEditor}, {"org.gnome.TextEditor", C::codeEditor},
            {"org.gnome.Terminal", C::codeEditor}, {"obsidian", C::notes}, {"firefox", C::browser},
            {"firefox-esr", C::browser}, {"chromium", C::browser}, {"Chromium", C::browser},
            {"google-chrome", C::browser}, {"Google-chrome", C::browser},
            // editors and terminals stand with the code editors, as the terminals of the first table do
            {"org.xfce.mousepad", C::codeEditor}, {"Mousepad", C::codeEditor}, {"kwrite", C::codeEditor},
            {"org.kde.kwrite", C::codeEditor}, {"org.kde.kate", C::codeEditor}, {"Sakura", C::codeEditor},
            {"Mate-terminal", C::codeEditor}, {"terminology", C::codeEditor}, {"Xfce4-terminal", C::codeEditor},
            {"XTerm", C::codeEditor}, {"Emacs", C::codeEditor},
            // LibreOffice's modules by their window classes
            {"libreoffice-writer", C::notes},
            // word processors stand with LibreOffice Writer
            {"abiword", C::notes}, {"AbiWord", C::notes},
        };
        for (const auto &[id, category] : listed)
            QTest::newRow(id) << std::optional<QString>(QString::fromLatin1(id)) << category;
        QTest::newRow("no identifier") << std::optional<QString>() << C::general;
        QTest::newRow("empty identifier") << std::optional<QString>(u""_s) << C::general;
        QTest::newRow("Safari in lower case") << std::optional<QString>(u"com.apple.safari"_s) << C::general;
        // Window classes as Debian 12's desktop announces them.
        QTest::newRow("AbiWord's class in Debian 12") << std::optional<QString>(u"Abiword"_s) << C::notes;
        QTest::newRow("Firefox ESR's class in capitals")
            << std::optional<QString>(u"FIREFOX-ESR"_s) << C::browser;
        QTest::newRow("listed id as a prefix") << std::optional<QString>(u"com.apple.Safari.beta"_s) << C::general;
        QTest::newRow("listed id with a prefix") << std::optional<QString>(u"x.com.linear"_s) << C::general;
        QTest::newRow("unknown application") << std::optional<QString>(u"org.quorvel.Quorvel"_s) << C::general;
        // The GTK application id all of LibreOffice's modules share names none of them.
        QTest::newRow("LibreOffice's shared id") << std::optional<QString>(u"org.libreoffice"_s) << C::general;
        QTest::newRow("LibreOffice Calc") << std::optional<QString>(u"libreoffice-calc"_s) << C::general;
    }

    void categoryForBundleId()
    {
        QFETCH(std::optional<QString>, bundleId);
        QFETCH(AppContext::Category, expected);
        QCOMPARE(AppContext::categoryForBundleId(bundleId), expected);
    }

    void categoryFromRawValueIsExact_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<std::optional<AppContext::Category>>("expected");
        QTest::newRow("codeEditor") << u"codeEditor"_s << std::optional(AppContext::Category::codeEditor);
        QTest::newRow("capital first letter") << u"CodeEditor"_s << std::optional<AppContext::Category>();
        QTest::newRow("underscore") << u"code_editor"_s << std::optional<AppContext::Category>();
        QTest::newRow("empty") << QString() << std::optional<AppContext::Category>();
    }

    void categoryFromRawValueIsExact()
    {
        QFETCH(QString, raw);
        QFETCH(std::optional<AppContext::Category>, expected);
        QCOMPARE(categoryFromRawValue(raw), expected);
    }

    void promptInstructionsFrameTheName_data()
    {
        QTest::addColumn<AppContext::Category>("category");
        QTest::addColumn<QString>("appName");
        QTest::addColumn<QString>("expected");
        using C = AppContext::Category;
        QTest::newRow("general: no parentheses")
            << C::general << u"Quorvel"_s
            << u"The user is composing in Quorvel. Use clean, neutral formatting:\n- Proper grammar and "
               "punctuation\n- Natural paragraph breaks\n- Match the apparent tone of what they're saying"_s;
        QTest::newRow("email: name in parentheses")
            << C::email << u"Mail"_s
            << u"The user is composing in an EMAIL app (Mail). Format accordingly:\n- Use proper greeting if the "
               "text starts like one (e.g., \"Hey [name],\" or \"Hi,\")\n- Use paragraph breaks between distinct "
               "thoughts\n- Professional but natural tone \u2014 not stiff, not sloppy\n- Add a sign-off if the text "
               "ends like one (e.g., \"Thanks,\" \"Best,\")\n- Do NOT add a greeting or sign-off if the user didn't "
               "dictate one"_s;
        QTest::newRow("email: empty name")
            << C::email << QString()
            << u"The user is composing in an EMAIL app (). Format accordingly:\n- Use proper greeting if the "
               "text starts like one (e.g., \"Hey [name],\" or \"Hi,\")\n- Use paragraph breaks between distinct "
               "thoughts\n- Professional but natural tone \u2014 not stiff, not sloppy\n- Add a sign-off if the text "
               "ends like one (e.g., \"Thanks,\" \"Best,\")\n- Do NOT add a greeting or sign-off if the user didn't "
               "dictate one"_s;
        QTest::newRow("chat")
            << C::chat << u"Slack"_s
            << u"The user is composing in a CHAT/MESSAGING app (Slack). Format accordingly:\n- Keep it casual and "
               "conversational\n- Short sentences, no formal structure\n- No greeting or sign-off unless the user "
               "explicitly dictated one\n- Lowercase is fine if it matches the tone\n- Emoji references should be "
               "preserved (e.g., \"smiley face\" stays as-is)"_s;
        QTest::newRow("codeEditor")
            << C::codeEditor << u"Code"_s
            << u"The user is composing in a CODE EDITOR (Code). Format accordingly:\n- If it sounds like a code "
               "comment, format as a comment (but don't add // or # prefixes)\n- If it sounds like documentation, "
               "format as clean prose\n- Preserve technical terms exactly as spoken\n- Use precise, concise "
               "language"_s;
        QTest::newRow("notes")
            << C::notes << u"Obsidian"_s
            << u"The user is composing in a NOTES app (Obsidian). Format accordingly:\n- Use bullet points if the "
               "user is listing things\n- Use paragraph breaks between distinct topics\n- Clean and organized, but "
               "not overly formal"_s;
        QTest::newRow("browser")
            << C::browser << u"Firefox"_s
            << u"The user is composing in a BROWSER (Firefox). They could be in any web form \u2014 email, chat, "
               "document, search bar.\n- Use the screenshot (if available) to determine the context\n- If it looks "
               "like a web email client (Gmail, Outlook web), format like email\n- If it looks like a chat (Slack "
               "web, Discord), format casually\n- If unclear, use clean neutral formatting"_s;
    }

    void promptInstructionsFrameTheName()
    {
        QFETCH(AppContext::Category, category);
        QFETCH(QString, appName);
        QFETCH(QString, expected);
        QCOMPARE(AppContext::promptInstructions(category, appName), expected);
    }

    void promptText_data()
    {
        QTest::addColumn<TextContext>("context");
        QTest::addColumn<std::optional<QString>>("expected");
        const auto none = std::optional<QString>();
        const auto text = [](const QString &s) { return std::optional<QString>(s); };

        QTest::newRow("nothing at all") << TextContext{} << none;
        QTest::newRow("role alone adds nothing") << TextContext{{}, {}, {}, u"entry"_s, {}} << none;
        QTest::newRow("application name only") << TextContext{{}, {}, {}, {}, u"Slack"_s} << text(u"App: Slack"_s);
        QTest::newRow("empty name still a line") << TextContext{{}, {}, {}, {}, u""_s} << text(u"App: "_s);
        QTest::newRow("empty window title still a line")
            << TextContext{u""_s, {}, {}, {}, u"Slack"_s} << text(u"App: Slack\nWindow: "_s);
        QTest::newRow("empty selection and value add no line")
            << TextContext{u"Inbox"_s, u""_s, u""_s, u"entry"_s, u"Mail"_s} << text(u"App: Mail\nWindow: Inbox"_s);
        QTest::newRow("every line in order, line feeds kept")
            << TextContext{u"Draft"_s, u"Dear Ann,\nthanks"_s, u"Ann"_s, u"text"_s, u"Mail"_s}
            << text(u"App: Mail\nWindow: Draft\nSelected text: Ann\nVisible text near cursor: Dear Ann,\nthanks"_s);
        QTest::newRow("lines are not trimmed")
            << TextContext{u" Draft "_s, {}, u" a "_s, {}, {}} << text(u"Window:  Draft \nSelected text:  a "_s);

        const QString s500 = repeated(u"s"_s, 500);
        QTest::newRow("selection of 500 kept whole")
            << TextContext{{}, {}, s500, {}, {}} << text(u"Selected text: "_s + s500);
        QTest::newRow("selection of 501 cut to 500 and dots")
            << TextContext{{}, {}, s500 + u"t"_s, {}, {}} << text(u"Selected text: "_s + s500 + u"..."_s);
        const QString v1000 = repeated(u"v"_s, 1000);
        QTest::newRow("value of 1000 kept whole")
            << TextContext{{}, v1000, {}, {}, {}} << text(u"Visible text near cursor: "_s + v1000);
        QTest::newRow("value of 1001 cut to 1000 and dots")
            << TextContext{{}, v1000 + u"w"_s, {}, {}, {}} << text(u"Visible text near cursor: "_s + v1000 + u"..."_s);

        // Thumbs up with a skin tone: four UTF-16 units, one character; e + combining acute: two units, one.
        const QString thumb = u"\U0001F44D\U0001F3FD"_s;
        QTest::newRow("emoji cut after whole characters")
            << TextContext{{}, {}, repeated(thumb, 501), {}, {}}
            << text(u"Selected text: "_s + repeated(thumb, 500) + u"..."_s);
        QTest::newRow("500 emoji kept whole")
            << TextContext{{}, {}, repeated(thumb, 500), {}, {}} << text(u"Selected text: "_s + repeated(thumb, 500));
        const QString accent = u"e\u0301"_s;
        QTest::newRow("combined accents cut after whole characters")
            << TextContext{{}, repeated(accent, 1001), {}, {}, {}}
            << text(u"Visible text near cursor: "_s + repeated(accent, 1000) + u"..."_s);
    }

    void promptText()
    {
        QFETCH(TextContext, context);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(context.promptText(), expected);
    }

    void scaledPictureSize_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("narrower keeps its size") << QSize(1200, 800) << QSize(1200, 800);
        QTest::newRow("exactly the limit keeps its size") << QSize(1536, 2000) << QSize(1536, 2000);
        QTest::newRow("twice as wide halves, height truncated") << QSize(3072, 1001) << QSize(1536, 500);
        QTest::newRow("one pixel wider") << QSize(1537, 1000) << QSize(1536, 999);
        QTest::newRow("thin strip scales to no rows") << QSize(4000, 2) << QSize(1536, 0);
        QTest::newRow("empty window") << QSize(0, 0) << QSize();
    }

    void scaledPictureSize()
    {
        QFETCH(QSize, window);
        QFETCH(QSize, expected);
        QCOMPARE(ContextCapture::scaledPictureSize(window), expected);
    }

    void pictureIsScaledJpegAtQuality75_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("1200 wide stays 1200") << QSize(1200, 300) << QSize(1200, 300);
        QTest::newRow("3072 by 1001 becomes 1536 by 500") << QSize(3072, 1001) << QSize(1536, 500);
    }

    void pictureIsScaledJpegAtQuality75()
    {
        QFETCH(QSize, window);
        QFETCH(QSize, expected);
        setFrontmost(u"Editor"_s, u"code"_s);
        const QImage original = gradient(window.width(), window.height());
        m_windows.windows.insert(kPid, original);

        const auto jpeg = makeCapture().captureFrontmostWindowJPEG();
        QVERIFY(jpeg);
        QCOMPARE(m_windows.requestedProcesses, QList<qint64>{kPid});
        QBuffer buffer(const_cast<QByteArray *>(&*jpeg));
        QImageReader reader(&buffer);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        QCOMPARE(reader.size(), expected);
        // The same pixels encoded at quality 75 give the same bytes: the quality is 75, not the default.
        const QImage scaled = expected == window
            ? original
            : original.scaled(expected, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QCOMPARE(*jpeg, jpegAtQuality75(scaled));
    }

    void pictureAbsentWithoutAWindowToTake_data()
    {
        QTest::addColumn<bool>("hasFrontmost");
        QTest::addColumn<std::optional<qint64>>("pid");
        QTest::addColumn<QImage>("window");
        QTest::newRow("no frontmost application") << false << std::optional<qint64>(kPid) << gradient(10, 10);
        QTest::newRow("application without a process") << true << std::optional<qint64>() << gradient(10, 10);
        QTest::newRow("application without a window") << true << std::optional<qint64>(kPid) << QImage();
        QTest::newRow("window scaling to no rows") << true << std::optional<qint64>(kPid) << gradient(4000, 2);
    }

    void pictureAbsentWithoutAWindowToTake()
    {
        QFETCH(bool, hasFrontmost);
        QFETCH(std::optional<qint64>, pid);
        QFETCH(QImage, window);
        if (hasFrontmost)
            setFrontmost(u"Editor"_s, u"code"_s, pid);
        if (!window.isNull())
            m_windows.windows.insert(kPid, window);
        QVERIFY(!makeCapture().captureFrontmostWindowJPEG());
    }

    void appContextOfTheFrontmostApplication()
    {
        QCOMPARE(makeCapture().currentAppContext().appName, u"Unknown"_s);
        QVERIFY(!makeCapture().currentAppContext().bundleId);
        QCOMPARE(makeCapture().currentAppContext().category, AppContext::Category::general);

        setFrontmost(u"Evolution"_s, u"org.gnome.Evolution"_s);
        AppContext context = makeCapture().currentAppContext();
        QCOMPARE(context.appName, u"Evolution"_s);
        QCOMPARE(context.bundleId, std::optional<QString>(u"org.gnome.Evolution"_s));
        QCOMPARE(context.category, AppContext::Category::email);

        setFrontmost(std::nullopt, std::nullopt);
        context = makeCapture().currentAppContext();
        QCOMPARE(context.appName, u"Unknown"_s);
        QVERIFY(!context.bundleId);
        QCOMPARE(context.category, AppContext::Category::general);
    }

    void everyCaptureFallsBackWithoutPlatform()
    {
        const ContextCapture capture{AppEnvironment{}};
        const AppContext context = capture.currentAppContext();
        QCOMPARE(context.appName, u"Unknown"_s);
        QVERIFY(!context.bundleId);
        QCOMPARE(context.category, AppContext::Category::general);
        QVERIFY(!capture.captureFrontmostWindowJPEG());
        QVERIFY(!capture.captureTextContext());
    }

    void textContextWithoutFrontmostApplicationLogsNothing()
    {
        LogCapture log;
        QVERIFY(!makeCapture().captureTextContext());
        QVERIFY(m_accessibility.requestedProcesses.isEmpty());
        QVERIFY(log.texts(u"Accessibility"_s).isEmpty());
    }

    void textContextOfTheFocusedElement()
    {
        setFrontmost(u"Mail"_s, u"thunderbird"_s);
        AccessibilitySnapshot snapshot;
        snapshot.windowTitle = u"Write: Hello"_s;
        snapshot.focusedElement = AccessibilitySnapshot::FocusedElement{u"entry"_s, u"Hi Ann \U0001F44D"_s, u"Ann"_s};
        m_accessibility.applications.insert(kPid, snapshot);

        LogCapture log;
        const auto context = makeCapture().captureTextContext();
        QVERIFY(context);
        QCOMPARE(m_accessibility.requestedProcesses, QList<qint64>{kPid});
        QCOMPARE(context->appName, std::optional<QString>(u"Mail"_s));
        QCOMPARE(context->windowTitle, std::optional<QString>(u"Write: Hello"_s));
        QCOMPARE(context->focusedElementRole, std::optional<QString>(u"entry"_s));
        QCOMPARE(context->focusedElementText, std::optional<QString>(u"Hi Ann \U0001F44D"_s));
        QCOMPARE(context->selectedText, std::optional<QString>(u"Ann"_s));
        QCOMPARE(log.texts(u"Accessibility"_s),
                 QStringList({u"Focused element: role=entry, valueLen=8, selectedLen=3"_s,
                              u"[A11Y] Context captured: app=Mail, window=Write: Hello, hasText=true"_s}));
        QCOMPARE(context->promptText(),
                 std::optional<QString>(u"App: Mail\nWindow: Write: Hello\nSelected text: Ann\n"
                                        "Visible text near cursor: Hi Ann \U0001F44D"_s));
    }

    void focusedTextIsTrimmedToWhatShows_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<std::optional<QString>>("expectedText");
        QTest::addColumn<QString>("expectedSelected");
        const QString none;
        const QString fffc = QString(QChar::ObjectReplacementCharacter);
        QTest::newRow("a page of embedded objects only")
            << u"document web"_s << fffc << none << std::optional<QString>() << none;
        QTest::newRow("embedded objects and blanks")
            << u"document web"_s << fffc + u" \n\t"_s + fffc << fffc << std::optional<QString>() << none;
        QTest::newRow("an embedded object within text stays")
            << u"entry"_s << u"See "_s + fffc + u" below"_s << u"See"_s << std::optional<QString>(u"See "_s + fffc + u" below"_s)
            << u"See"_s;
        QTest::newRow("blanks only") << u"entry"_s << u"   "_s << none << std::optional<QString>() << none;
        QTest::newRow("an empty field stays empty") << u"entry"_s << none << none << std::optional(none) << none;

        // An 80-column terminal, 24 rows high, with vim on a three-line file.
        QStringList vim{u"int main()"_s, u"{"_s, u"}"_s};
        for (int row = 0; row < 20; ++row)
            vim << u"~"_s + QString(79, u' ');
        vim << u"\"main.c\" 3L, 14B"_s + QString(50, u' ') << u"1,1           All"_s;
        QTest::newRow("vim's tilde rows collapse")
            << u"terminal"_s << vim.join(u'\n') + u"\n\n\n"_s << none
            << std::optional(u"int main()\n{\n}\n~\n\"main.c\" 3L, 14B\n1,1           All"_s) << none;
        QTest::newRow("two tilde rows stay") << u"terminal"_s << u"a\n~\n ~ \nb"_s << none
                                             << std::optional(u"a\n~\n ~\nb"_s) << none;
        QTest::newRow("tilde runs between text") << u"terminal"_s << u"a\n~\n~\n~\nb\n~\n~\n~\n~"_s << u"a"_s
                                                 << std::optional(u"a\n~\nb\n~"_s) << u"a"_s;
        QTest::newRow("a shell's trailing blanks and rows")
            << u"terminal"_s << u"$ ls   \n  notes.txt  \n$ \n"_s + QString(25, u'\n') + u"   \n"_s << none
            << std::optional(u"$ ls\n  notes.txt\n$"_s) << none;
        QTest::newRow("a blank terminal") << u"terminal"_s << u"\n\n   \n"_s << none << std::optional(none) << none;
        QTest::newRow("other elements keep their blanks and tildes")
            << u"text"_s << u"a  \n~\n~\n~\n\n"_s << none << std::optional(u"a  \n~\n~\n~\n\n"_s) << none;
    }

    void focusedTextIsTrimmedToWhatShows()
    {
        QFETCH(QString, role);
        QFETCH(QString, text);
        QFETCH(QString, selected);
        QFETCH(std::optional<QString>, expectedText);
        QFETCH(QString, expectedSelected);
        setFrontmost(u"App"_s, u"app"_s);
        AccessibilitySnapshot snapshot;
        snapshot.focusedElement = AccessibilitySnapshot::FocusedElement{role, text, selected};
        m_accessibility.applications.insert(kPid, snapshot);

        const auto context = makeCapture().captureTextContext();
        QVERIFY(context);
        QCOMPARE(context->focusedElementText, expectedText);
        QCOMPARE(context->selectedText, std::optional(expectedSelected));
        QStringList lines{u"App: App"_s};
        if (!expectedSelected.isEmpty())
            lines << u"Selected text: "_s + expectedSelected;
        if (expectedText && !expectedText->isEmpty())
            lines << u"Visible text near cursor: "_s + *expectedText;
        QCOMPARE(context->promptText(), std::optional(lines.join(u'\n')));
    }

    void textContextWithoutFocusedElement_data()
    {
        QTest::addColumn<std::optional<QString>>("appName");
        QTest::addColumn<std::optional<qint64>>("pid");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("expectedLog");
        QTest::newRow("application exposes nothing")
            << std::optional<QString>(u"Terminal"_s) << std::optional<qint64>(kPid) << 0
            << QStringList({u"Could not get focused element (status: 0)"_s,
                            u"[A11Y] Context captured: app=Terminal, window=nil, hasText=false"_s});
        QTest::newRow("accessibility error code is logged")
            << std::optional<QString>(u"Terminal"_s) << std::optional<qint64>(kPid) << 3
            << QStringList({u"Could not get focused element (status: 3)"_s,
                            u"[A11Y] Context captured: app=Terminal, window=nil, hasText=false"_s});
        QTest::newRow("nameless application without process")
            << std::optional<QString>() << std::optional<qint64>() << 0
            << QStringList({u"Could not get focused element (status: 0)"_s,
                            u"[A11Y] Context captured: app=nil, window=nil, hasText=false"_s});
    }

    void textContextWithoutFocusedElement()
    {
        QFETCH(std::optional<QString>, appName);
        QFETCH(std::optional<qint64>, pid);
        QFETCH(int, status);
        QFETCH(QStringList, expectedLog);
        setFrontmost(appName, u"org.gnome.Terminal"_s, pid);
        AccessibilitySnapshot snapshot;
        snapshot.focusedElementStatus = status;
        m_accessibility.applications.insert(kPid, snapshot);

        LogCapture log;
        const auto context = makeCapture().captureTextContext();
        QVERIFY(context); // a frontmost application always gives a text context
        QCOMPARE(context->appName, appName);
        QVERIFY(!context->windowTitle && !context->focusedElementText && !context->selectedText);
        QVERIFY(!context->focusedElementRole);
        QCOMPARE(log.texts(u"Accessibility"_s), expectedLog);
        QCOMPARE(context->promptText(), appName ? std::optional(u"App: "_s + *appName) : std::nullopt);
    }
};

QTEST_GUILESS_MAIN(ContextCaptureTest)
#include "ContextCapture.moc"
