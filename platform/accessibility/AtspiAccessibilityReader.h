#pragma once

#include "platform/AccessibilityReader.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Reads the focused element through AT-SPI (libatspi) in a helper process of our own,
// quorvel-accessibility-reader, started with the reader and again whenever it has died. libatspi attaches
// the private connections it opens to applications to GLib's default main context, which Qt's GUI thread
// iterates: in our own process that thread would take the replies a reading waits for, and the reading
// would wait out its time-out. The helper's one thread is the only one that iterates its default context.
//
// A hung application or accessibility bus never holds up the GUI thread for longer than the budget:
// readApplication() waits for the answer until the budget is spent and otherwise returns what the snapshot
// holds by then (nothing). Each call to an application gets only what is left of the budget, at most the
// call time-out.
class AtspiAccessibilityReader final : public AccessibilityReader
{
public:
    static constexpr std::chrono::milliseconds kDefaultBudget{150};
    static constexpr std::chrono::milliseconds kDefaultCallTimeout{100};
    // A warm-up ends within this time, whatever the application does.
    static constexpr std::chrono::milliseconds kWarmUpTimeout{3000};

    // `helperPath`: the helper's program; empty for the one beside this program, else the one of the build.
    explicit AtspiAccessibilityReader(std::chrono::milliseconds budget = kDefaultBudget,
                                      std::chrono::milliseconds callTimeout = kDefaultCallTimeout,
                                      QString helperPath = {});
    ~AtspiAccessibilityReader() override;
    AtspiAccessibilityReader(const AtspiAccessibilityReader &) = delete;
    AtspiAccessibilityReader &operator=(const AtspiAccessibilityReader &) = delete;

    [[nodiscard]] AccessibilitySnapshot readApplication(qint64 processId) override;

    // Makes the helper's first contact with the application now, without the budget: the first reads of
    // an application can take longer than the budget (LibreOffice 340 ms, then 100 ms, later reads 11 ms),
    // and the first dictation into it would lose its context. It reads until a read fits half the budget,
    // within kWarmUpTimeout. `done` is called on a thread of the reader's with whether the application
    // answered (true at once for one already warm; false at once, on the caller's thread, for this
    // process or without a helper; false when the helper dies meanwhile or kWarmUpTimeout passes first, while
    // the helper may still be finishing a call of it), or never when the reader ends
    // first. The slow part runs in a helper of its own: a read asked for meanwhile is answered within its
    // budget as always, by the reading helper, which makes its own contact once the application answered and
    // looks for its focused element (also for an application already warm, whose new window has a focus the
    // helper has not seen), so that the next read finds it by its path.
    void warmUp(qint64 processId, std::function<void(bool answered)> done = {});

    // The helper's process while one runs (for tests that end it).
    [[nodiscard]] std::optional<qint64> helperProcessId() const;

private:
    class Helper;
    std::shared_ptr<Helper> m_helper;       // reads, and the quick contact after a warm-up
    std::shared_ptr<Helper> m_warmUpHelper; // the slow first contacts
    std::chrono::milliseconds m_budget;
};
