#pragma once

#include "platform/OverlayWindow.h"

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <memory>

// Records what the overlay controller asks of its windows. Every window made by one factory reports into
// the same shared log, so a test sees the whole sequence even after the controller dropped a window.
class FakeOverlayWindow final : public OverlayWindow
{
public:
    struct Log {
        int made = 0;
        int presented = 0;
        int fadedOut = 0;
        int closed = 0;
        QPointer<QObject> model; // of the window presented last
        bool appearWhenPresented = false; // the model's "appear" as the view was built: false, or nothing springs in
        int openWindows = 0;     // presented and not yet closed
    };

    explicit FakeOverlayWindow(std::shared_ptr<Log> log)
        : m_log(std::move(log))
    {
        ++m_log->made;
    }
    ~FakeOverlayWindow() override
    {
        if (m_open)
            --m_log->openWindows;
    }

    void present(QObject *model) override
    {
        ++m_log->presented;
        m_log->model = model;
        m_log->appearWhenPresented = model->property("appear").toBool();
        if (!m_open)
            ++m_log->openWindows;
        m_open = true;
    }
    void fadeOut() override { ++m_log->fadedOut; }
    void close() override
    {
        ++m_log->closed;
        if (m_open)
            --m_log->openWindows;
        m_open = false;
    }

    // A factory for AppEnvironment::makeOverlayWindow that reports into `log`.
    static auto factory(std::shared_ptr<Log> log)
    {
        return [log]() -> std::unique_ptr<OverlayWindow> { return std::make_unique<FakeOverlayWindow>(log); };
    }

private:
    std::shared_ptr<Log> m_log;
    bool m_open = false;
};
