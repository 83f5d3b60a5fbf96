#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// What the accessibility interface tells about one application at one moment. Every field is absent
// when the application does not expose it or did not answer in time.
struct AccessibilitySnapshot {
    struct FocusedElement {
        std::optional<QString> role;         // the toolkit's role name, e.g. "entry"
        std::optional<QString> text;         // the element's whole text; absent for non-text elements
        std::optional<QString> selectedText; // empty when the element has text but nothing is selected
    };

    // Title of the application's first window in its own window order.
    std::optional<QString> windowTitle;
    // The element holding the keyboard focus, if one was found.
    std::optional<FocusedElement> focusedElement;
    // Why no focused element was found: 0 when the application answered but no element has the focus,
    // otherwise one of the negative FocusStatus codes.
    enum FocusStatus : int {
        NoFocusedElement = 0,
        NotAnswered = -1,             // the application or the accessibility service did not answer in time
        NoAccessibilityService = -2,  // no accessibility bus to ask
        ApplicationNotExposed = -3,   // the application is not on the accessibility bus
        ReadFailed = -4,              // the application answered with an error
    };
    int focusedElementStatus = NoFocusedElement;
};

// Reads window titles and the focused element of a running application through the desktop's
// accessibility interface.
class AccessibilityReader
{
public:
    virtual ~AccessibilityReader() = default;

    // Call on the GUI thread. Returns within the reader's time budget, also when the application hangs or
    // there is no accessibility service; what was not read in time stays absent.
    [[nodiscard]] virtual AccessibilitySnapshot readApplication(qint64 processId) = 0;
};
