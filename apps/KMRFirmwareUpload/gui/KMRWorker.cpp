// KMRWorker: one operation thread per dialog, with the window's input blocked while it runs.
#include "KMRWorker.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QThread>
#include <QWidget>

// The worker is a child of the window, so Qt deletes it together with the window.
KMRWorker::KMRWorker(QWidget* window_i) : QObject(window_i), m_pWindow(window_i) {}

KMRWorker::~KMRWorker()
{
    // Destruction blocks until a running operation has returned, so the thread never outlives the
    // worker it reports to.
    if (m_pThread != nullptr)
    {
        m_pThread->wait();
        delete m_pThread;
    }
}

bool KMRWorker::Run(std::function<void()> operation_i, std::function<void()> done_i)
{
    // Only one operation at a time: a second Run while one is running is refused and neither
    // function is called.
    if (m_pThread != nullptr)
        return false;
    m_Done = std::move(done_i);
    m_pThread = QThread::create(
        [operation = std::move(operation_i)]
        {
            try
            {
                operation();
            }
            catch (...)
            {
                // The logic reports its failures itself; nothing may escape the thread.
            }
        });
    // The filter watches the whole application but only swallows input aimed at m_pWindow, so
    // other windows stay usable.
    qApp->installEventFilter(this);
    // finished is emitted on the new thread; with this as context the lambda runs on the worker's
    // own thread, where the filter and the done callback belong.
    connect(m_pThread, &QThread::finished, this,
            [this]
            {
                qApp->removeEventFilter(this);
                m_pThread->deleteLater();
                // The pointer is cleared before done runs, so done may start the next operation
                // with Run.
                m_pThread = nullptr;
                if (m_Done)
                {
                    // m_Done is moved out and cleared first because done may call Run, which
                    // assigns a new m_Done.
                    auto done = std::move(m_Done);
                    m_Done = {};
                    done();
                }
                emit finished();
            });
    m_pThread->start();
    return true;
}

// Wait returns at once when nothing runs; otherwise it spins a local event loop, so other events
// keep being handled, until finished is emitted.
void KMRWorker::Wait()
{
    if (m_pThread == nullptr)
        return;
    QEventLoop loop;
    connect(this, &KMRWorker::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

bool KMRWorker::eventFilter(QObject* watched_i, QEvent* event_i)
{
    switch (event_i->type())
    {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::Shortcut:
    {
        auto* widget = qobject_cast<QWidget*>(watched_i);
        // Returning true drops the event; events for widgets of other windows and all other event
        // types pass on.
        if (widget != nullptr && widget->window() == m_pWindow)
            return true;
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched_i, event_i);
}
