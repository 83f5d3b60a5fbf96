#pragma once

#include "core/AppContext.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// A service that cleans up dictated text. It always returns text: on any failure the input or the
// rule-based cleanup, never an empty string because something failed.
class CleanupProvider : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~CleanupProvider() override = default;

    // `windowPicture`: JPEG bytes of the frontmost window, when one was captured.
    [[nodiscard]] virtual QCoro::Task<QString> clean(QString text, std::optional<QByteArray> windowPicture,
                                                     std::optional<AppContext> context) = 0;
};
