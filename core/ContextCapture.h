#pragma once

#include "core/AppContext.h"
#include "core/AppEnvironment.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <optional>

// What the accessibility interface showed of the target application when the dictation started. It lives
// only long enough to become its prompt text.
struct TextContext {
    std::optional<QString> windowTitle;
    std::optional<QString> focusedElementText;
    std::optional<QString> selectedText;
    std::optional<QString> focusedElementRole; // logged, never part of the prompt
    std::optional<QString> appName;            // absent when the application has no name

    // The labelled lines the backend receives as the screen text; none when there is nothing to say.
    [[nodiscard]] std::optional<QString> promptText() const;
};

// Notes where a dictation's text will land: the frontmost application, a picture of its window and the
// text around the focus. Every capture runs synchronously on the GUI thread, never fails, and takes at
// most a few hundred milliseconds (the accessibility reader bounds its own wait).
class ContextCapture
{
public:
    // The widest picture handed on; wider windows are scaled down.
    static constexpr int kMaxPictureWidth = 1536;
    // JPEG quality of the picture, 0..100.
    static constexpr int kPictureQuality = 75;

    // Uses the environment's workspace, accessibility reader and window capture; any of them may be
    // missing, and the captures then give their fallbacks.
    explicit ContextCapture(const AppEnvironment &env);

    // The frontmost application; "Unknown", no identifier and general when there is none.
    [[nodiscard]] AppContext currentAppContext() const;
    // A JPEG of the frontmost application's frontmost window; none when there is no such window.
    [[nodiscard]] std::optional<QByteArray> captureFrontmostWindowJPEG() const;
    // Title, focused text and selection of the frontmost application; none without one. A text of only
    // object replacement characters (U+FFFC) and white space counts as no text; a terminal's screen loses
    // its trailing blanks and blank rows, and its runs of "~" rows become one, before any cut.
    [[nodiscard]] std::optional<TextContext> captureTextContext() const;

    // The size a window picture is encoded at: scaled to at most kMaxPictureWidth wide, height by the same
    // factor, both truncated to whole pixels.
    [[nodiscard]] static QSize scaledPictureSize(QSize windowSize);

private:
    Workspace *m_workspace;
    AccessibilityReader *m_accessibility;
    WindowCapture *m_windowCapture;
};
