#include "ui/shared/RenderCost.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QRunnable>
#include <QSGRendererInterface>

using namespace Qt::StringLiterals;

void RenderCost::setWindow(QQuickWindow *window)
{
    if (m_window == window)
        return;
    m_window = window;
    Q_EMIT windowChanged();
    if (!window)
        return;
    if (QQuickWindow::graphicsApi() == QSGRendererInterface::Software) {
        setSoftwareRasterizer(true);
        return;
    }
    readRenderer();
}

void RenderCost::readRenderer()
{
    // The renderer's name is read where its context is current: on the render thread, before a frame.
    QPointer<RenderCost> self(this);
    m_window->scheduleRenderJob(QRunnable::create([self] {
        const QOpenGLContext *context = QOpenGLContext::currentContext();
        if (!context)
            return;
        const auto *name = reinterpret_cast<const char *>(context->functions()->glGetString(GL_RENDERER));
        const bool software = name && isSoftwareRendererName(QString::fromLatin1(name));
        QMetaObject::invokeMethod(
            qApp, [self, software] {
                if (self)
                    self->setSoftwareRasterizer(software);
            },
            Qt::QueuedConnection);
    }), QQuickWindow::BeforeSynchronizingStage);
}

void RenderCost::setSoftwareRasterizer(bool software)
{
    if (std::exchange(m_softwareRasterizer, software) != software)
        Q_EMIT softwareRasterizerChanged();
}

bool RenderCost::canBlur() const
{
    return QQuickWindow::graphicsApi() != QSGRendererInterface::Software;
}

bool RenderCost::blursArea(double width, double height) const
{
    if (!canBlur())
        return false;
    return !m_softwareRasterizer || width * height <= kSoftwareBlurBudget;
}

bool RenderCost::isSoftwareRendererName(const QString &renderer)
{
    return renderer.contains(u"llvmpipe"_s, Qt::CaseInsensitive) || renderer.contains(u"softpipe"_s, Qt::CaseInsensitive)
        || renderer.contains(u"swrast"_s, Qt::CaseInsensitive) || renderer.contains(u"SwiftShader"_s, Qt::CaseInsensitive);
}
