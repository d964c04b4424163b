/*
 * Opens a PDF in steps on a worker thread: open the file, unlock it if needed, enumerate its
 * pages, then build the PdfDocument that takes over the worker. One coroutine runs the steps and
 * tests after each wait whether this object still exists. Every path on which it does ends in
 * documentChanged, with either a document or an error set beforehand.
 */
#include "pdf/pdf_document_ref.h"

#include "core/utils/log_categories.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_document_worker.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace {

struct Opening
{
    bool ok = false;
    bool locked = false;
    QString error;
    // The file was there and could be read: what failed was the PDF.
    bool readable = false;
};

// Collected in one job on the worker, so a single wait brings everything the document is built
// from.
struct Enumerated
{
    QList<PdfPageSlot> found;
    QString title;
    QString producer;
};

} // namespace

PdfDocumentRef::PdfDocumentRef(QString filePath, PasswordProvider passwordProvider, QObject *parent)
    : QObject(parent)
    , _filePath(std::move(filePath))
    , _passwordProvider(std::move(passwordProvider))
{
}

// The document drains its threads as it goes.
PdfDocumentRef::~PdfDocumentRef() = default;

// Works once per object: a second call does nothing, even after a failure.
void PdfDocumentRef::open()
{
    if (_started)
        return;
    _started = true;
    _opening = true;
    _open();
}

// The state is complete before the signal, so a receiver sees the error and no longer an opening
// in progress.
void PdfDocumentRef::_fail(const QString &error, bool unreadable)
{
    _opening = false;
    _error = error;
    _unreadable = unreadable;
    qCWarning(lcReader).noquote() << "PdfDocumentRef: failed to open a PDF:" << error;
    emit documentChanged();
}

QCoro::Task<> PdfDocumentRef::_open()
{
    QPointer<PdfDocumentRef> self(this);
    auto worker = std::make_unique<PdfDocumentWorker>();
    // Copied for the job, which runs on another thread and must not read members of this object.
    const QString path = _filePath;
    QFuture<Opening> opening = worker->submit<Opening>([path](PdfEngine &engine) {
        if (!engine.open(path))
            return Opening{false, false, engine.errorString(), QFileInfo(path).isReadable()};
        return Opening{true, engine.isLocked(), {}, true};
    }, Opening{false, false, QStringLiteral("the document was closed")});
    const Opening opened = co_await opening;
    if (!self)
        co_return;
    if (!opened.ok) {
        // A file that could be read but not opened is reported as an unreadable PDF; a file that
        // could not be read is not.
        _fail(QStringLiteral("Could not open this PDF: ") + opened.error, opened.readable);
        co_return;
    }

    QByteArray password;
    bool locked = opened.locked;
    bool wrong = false;
    while (locked) {
        std::optional<QString> typed;
        if (_passwordProvider) {
            // The copy belongs to the coroutine, so the provider outlives this object if that is
            // destroyed during the wait.
            PasswordProvider provider = _passwordProvider;
            typed = co_await provider(wrong);
        }
        if (!self)
            co_return;
        // Reached without a provider as well, since typed is then still unset.
        if (!typed || typed->isEmpty()) {
            _fail(passwordProtectedMessage());
            co_return;
        }
        const QString text = *typed;
        QFuture<std::optional<QByteArray>> unlocking = worker->submit<std::optional<QByteArray>>(
            [text](PdfEngine &engine) { return engine.unlock(text); }, std::nullopt);
        const std::optional<QByteArray> bytes = co_await unlocking;
        if (!self)
            co_return;
        if (bytes) {
            password = *bytes;
            locked = false;
        }
        // Makes the next round tell the provider that the last password was refused: the first
        // call gets false, later ones true.
        wrong = !bytes;
    }

    QFuture<Enumerated> enumerating = worker->submit<Enumerated>(
        [](PdfEngine &engine) { return Enumerated{engine.enumeratePages(), engine.title(), engine.producer()}; });
    const Enumerated enumerated = co_await enumerating;
    if (!self)
        co_return;
    if (enumerated.found.isEmpty()) {
        _fail(noReadablePagesMessage(), true);
        co_return;
    }
    QList<PdfPage> pages;
    pages.reserve(enumerated.found.size());
    for (int i = 0; i < enumerated.found.size(); ++i) {
        const PdfPageSlot &slot = enumerated.found[i];
        // Slot 0 becomes page 1.
        pages.append({i + 1, slot.size.width(), slot.size.height(), slot.readable, false});
    }
    // A positive _renderThreads is taken as it is. Otherwise half the ideal thread count is used:
    // 1 / 2 gives 0, which the clamp raises to 1.
    const int threads = _renderThreads > 0 ? _renderThreads
                                           : std::clamp(QThread::idealThreadCount() / 2, 1, PdfRenderPool::kMaxThreads);
    _document = std::make_unique<PdfDocument>(_filePath, password, enumerated.title, enumerated.producer, pages, std::move(worker), threads);
    password.fill('\0');
    _opening = false;
    emit documentChanged();
}
