#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

// What a window's renderer makes expensive. A blur costs little on a graphics card, but a software
// rasterizer (Mesa's llvmpipe, as on most virtual machines) or Qt Quick's software backend pays for every
// pixel of it on the CPU: there a material blurs only an area small enough to stay within a few
// milliseconds a frame, and shows its translucent fill otherwise.
class RenderCost : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool softwareRasterizer READ softwareRasterizer NOTIFY softwareRasterizerChanged)
    Q_PROPERTY(bool canBlur READ canBlur NOTIFY softwareRasterizerChanged)

public:
    // The largest area, in pixels, that a software rasterizer blurs per frame within a few milliseconds
    // (a 600 × 200 card; see docs/performance.md for the measurement).
    static constexpr double kSoftwareBlurBudget = 600.0 * 200.0;

    using QObject::QObject;

    [[nodiscard]] QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);
    // Known once the window's scene graph has started; false until then.
    [[nodiscard]] bool softwareRasterizer() const { return m_softwareRasterizer; }
    // False when the application chose Qt Quick's software backend, which has no shader effects at all.
    // A backend picked by QT_QUICK_BACKEND shows only in the window's GraphicsInfo, which QML reads.
    [[nodiscard]] bool canBlur() const;
    // Whether an area of that size may be blurred each time what lies behind it changes.
    Q_INVOKABLE [[nodiscard]] bool blursArea(double width, double height) const;

    // From the renderer's own name ("llvmpipe (LLVM 15.0.6, 256 bits)"): Mesa's and SwiftShader's CPU
    // rasterizers.
    [[nodiscard]] static bool isSoftwareRendererName(const QString &renderer);

Q_SIGNALS:
    void windowChanged();
    void softwareRasterizerChanged();

private:
    void readRenderer();
    void setSoftwareRasterizer(bool software);

    QPointer<QQuickWindow> m_window;
    bool m_softwareRasterizer = false;
};
