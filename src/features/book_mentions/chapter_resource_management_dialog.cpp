/*
 * Shows the embeddings and book mentions stored for the chapters under one contents entry, with
 * actions to generate and clear them. showChapterResourceManagementDialog() opens the dialog and
 * starts load(), which prepares one request and one controller per chapter and then reads the
 * stored mentions. The work methods change state and call _rebuild(), which throws the rows away
 * and makes new ones from that state; notifications from the model manager and the controllers
 * lead there too. _leaves, _chapterPaths, _requests and _controllers run in parallel, so one index
 * means the same chapter in each.
 */
#include "features/book_mentions/chapter_resource_management_dialog.h"

#include "services/window_services.h"
#include "core/theme/app_theme.h"
#include "core/database/app_database.h"
#include "features/ai_context/chapter_embedding_controller.h"
#include "features/ai_context/chapter_embedding_provider_source.h"
#include "features/ai_context/embedding_config_manager.h"
#include "features/ai_context/embedding_provider_resolver.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "features/ai_context/waiting_room_embedding_controller.h"
#include "features/books/book_service.h"
#include "reader_stores/book_mention_resource_service.h"
#include "epub/epub_v2_resolver.h"
#include "features/book_mentions/resource_row.h"
#include "core/utils/signal_waiter.h"
#include "shared/widgets/scheme_colors.h"
#include "epub/reader_utils.h"

#include <QDebug>
#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

namespace {


// The object name matters: chapterResourceApplyTextColor() skips labels called "statusText", so
// the colour given here survives the recolouring at the end of _rebuild().
QLabel *statusLabel(const QString &text, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("statusText"));
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// The caller sets the range. With minimum and maximum both 0, Qt draws a moving busy indicator
// instead of a share.
QProgressBar *thinBar(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("statusProgress"));
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    return bar;
}

// A fixed red, the same under every theme, unlike the other status colours, which come from the
// scheme.
QColor errorColor()
{
    return QColor(0xB3, 0x26, 0x1E);
}

// Labels without a colour of their own (the title, the rows' headings) take
// the scheme's text colour, which the theme's style sheet leaves unset for a
// dialog window.
void chapterResourceApplyTextColor(QWidget *root, const QColor &text)
{
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (label->objectName() == QLatin1String("statusText")
            || label->objectName() == QLatin1String("dialogSubtitle"))
            continue;
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, text);
        label->setPalette(palette);
    }
}

} // namespace

// _clearEmbeddings() deletes vectors under this id for each chapter, even one that has no
// controller.
const QString ChapterResourceManagementDialog::localModelId = QStringLiteral("nomic-embed-text-v1.5.Q4_K_M");

// The database, model manager and mention service are taken once as they are now, while the user
// id is asked for at each call. The QPointer lets that call fall back to "guest" when the window
// or its book service is gone.
ChapterResourceManagementDialog::Dependencies ChapterResourceManagementDialog::Dependencies::of(WindowServices &context)
{
    Dependencies deps;
    QPointer<WindowServices> window(&context);
    deps.database = context.database();
    deps.currentUserId = [window] {
        return window && window->bookService() ? window->bookService()->currentUserId() : QStringLiteral("guest");
    };
    deps.modelManager = &context.localEmbeddingModelManager();
    deps.mentionService = context.bookMentionResourceService();
    deps.embeddingProviders = ChapterEmbeddingProviderSource::of(context);
    return deps;
}

ChapterResourceManagementDialog::ChapterResourceManagementDialog(Dependencies dependencies, QString bookUuid,
                                                                 QString bookTitle, EpubV2Resolver *engine,
                                                                 TocItem tocItem, QWidget *parent)
    : QDialog(parent)
    , _deps(std::move(dependencies))
    , _bookUuid(std::move(bookUuid))
    , _bookTitle(std::move(bookTitle))
    , _engine(engine)
    , _tocItem(std::move(tocItem))
{
    setObjectName(QStringLiteral("chapterResourceManagementDialog"));
    setWindowTitle(QStringLiteral("Resource Management"));
    setModal(true);
    // A window of its own inherits no theme: the opener's, before the muted
    // subtitle and the rows read their colours from it.
    if (parent)
        AppTheme::apply(this, AppTheme::of(parent));

    // Filled together so that _leaves[i] and _chapterPaths[i] describe the same chapter; load()
    // relies on this when it takes the title from one and the path from the other.
    _leaves = _dedupedLeaves(_tocItem);
    for (const TocItem &leaf : std::as_const(_leaves))
        _chapterPaths << pathWithoutFragment(leaf.path);

    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("Resource Management"), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);
    // Only the title is shortened to the content width. The chapter count is appended afterwards
    // on its own line, so a long title cannot push it out.
    QString subtitle = QFontMetrics(font()).elidedText(_tocItem.title, Qt::ElideRight, kContentWidth);
    if (isAggregate())
        subtitle += QStringLiteral("\n%1 chapters").arg(_chapterPaths.size());
    _subtitle = new QLabel(subtitle, this);
    _subtitle->setObjectName(QStringLiteral("dialogSubtitle"));
    QPalette muted = _subtitle->palette();
    muted.setColor(QPalette::WindowText, SchemeColors::of(this).onSurfaceVariant);
    _subtitle->setPalette(muted);
    layout->addWidget(_subtitle);

    auto *content = new QWidget(this);
    content->setFixedWidth(kContentWidth);
    _rows = new QVBoxLayout(content);
    _rows->setContentsMargins(0, 8, 0, 0);
    _rows->setSpacing(0);
    layout->addWidget(content);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("close"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Connected after _rows exists, because a notification runs _rebuild(), which uses that layout
    // straight away.
    if (_deps.modelManager)
        connect(_deps.modelManager, &LocalEmbeddingModelManager::changed, this,
                &ChapterResourceManagementDialog::_rebuild);
    // The first rows appear before load() has run. There are no controllers yet, so the embedding
    // row has no clear action at this point.
    _rebuild();
    // Again now that the children exist: a palette set before them does not
    // reach widgets polished under the window's style sheet.
    if (parent)
        AppTheme::apply(this, AppTheme::of(parent));
    chapterResourceApplyTextColor(this, SchemeColors::of(this).onSurface);
}

ChapterResourceManagementDialog::~ChapterResourceManagementDialog() = default;

// Several contents entries can point into one file. Leaves "a.xhtml#1", "a.xhtml#2" and "b.xhtml"
// come back as "a.xhtml#1" and "b.xhtml": the first leaf of a file is kept and lends its title.
// Without this, a chapter would be embedded twice and its mentions counted twice.
QList<TocItem> ChapterResourceManagementDialog::_dedupedLeaves(const TocItem &item)
{
    QList<TocItem> leaves;
    QSet<QString> seen;
    for (const TocItem &leaf : item.leafDescendants()) {
        const QString path = pathWithoutFragment(leaf.path);
        if (seen.contains(path))
            continue;
        seen.insert(path);
        leaves << leaf;
    }
    return leaves;
}

// Deleted controllers are left out, so positions in this list need not match _chapterPaths. Code
// that works by chapter index must use _controllers and test the pointer.
QList<ChapterEmbeddingController *> ChapterResourceManagementDialog::controllers() const
{
    QList<ChapterEmbeddingController *> list;
    for (const QPointer<ChapterEmbeddingController> &controller : _controllers)
        if (controller)
            list << controller.data();
    return list;
}

QString ChapterResourceManagementDialog::_userId() const
{
    return _deps.currentUserId ? _deps.currentUserId() : QStringLiteral("guest");
}

// Throws rather than returning an empty list, so that a missing engine is not mistaken for a
// chapter without text; the callers turn the exception into a failure message or a log line.
QList<QPair<int, QString>> ChapterResourceManagementDialog::_paragraphsOf(const QString &chapterPath) const
{
    if (!_engine)
        throw std::runtime_error("The book is no longer open.");
    return _engine->getChapterParagraphPlainTexts(chapterPath);
}

// --- work ---------------------------------------------------------------------------------

QCoro::Task<> ChapterResourceManagementDialog::load()
{
    // The dialog can be deleted while this is suspended, so members are used again only after this
    // pointer has been tested.
    QPointer<ChapterResourceManagementDialog> self(this);
    if (_deps.modelManager)
        co_await _deps.modelManager->init();
    if (!self)
        co_return;
    for (int i = 0; i < _chapterPaths.size(); ++i) {
        const QString path = _chapterPaths[i];
        QList<QPair<int, QString>> paragraphs;
        // Without an engine the paragraphs stay empty, but the request and controller are still
        // added, which keeps the lists aligned.
        if (_engine) {
            QString failure;
            try {
                QFuture<std::shared_ptr<const EpubNode>> chapter = _engine->getChapterAsync(path);
                co_await chapter;
                if (!self)
                    co_return;
                paragraphs = _paragraphsOf(path);
            } catch (const std::exception &error) {
                failure = QString::fromUtf8(error.what());
            }
            if (!self)
                co_return;
            // A chapter that fails to load is logged and goes on with empty paragraphs. Skipping
            // it would shift the index of every later chapter.
            if (!failure.isNull())
                qWarning().noquote() << QStringLiteral("Failed to load chapter %1 for its resources: ").arg(path)
                        + failure;
        }
        // This only prepares the work: the requests wait here until _generateEmbeddings() hands
        // them to their controllers. The request is appended before its controller, with no await
        // between the two.
        _requests << ChapterTalkRequest{_bookUuid, _bookTitle, _leaves[i], path, _leaves[i].title, paragraphs, {}};
        // The dialog is the controller's parent and deletes it with itself.
        auto *controller = new ChapterEmbeddingController(_deps.embeddingProviders, this);
        connect(controller, &ChapterEmbeddingController::changed, this, &ChapterResourceManagementDialog::_rebuild);
        _controllers << controller;
    }
    _rebuild();
    co_await _loadMentions();
}

QCoro::Task<> ChapterResourceManagementDialog::_loadMentions()
{
    QPointer<ChapterResourceManagementDialog> self(this);
    // While this is set, the mention row shows a busy bar and mentionStatusText() is empty.
    _isLoadingMentions = true;
    _mentionFailure.reset();
    _rebuild();
    QList<BookMentionRecord> collected;
    // Nothing stored for any chapter reads as "Not generated yet.", as
    // after a Clear; a stored empty result counts as generated.
    bool anyStored = false;
    QString failure;
    try {
        if (!_deps.mentionService)
            throw std::runtime_error("Book mentions are not available in this window.");
        // Read once before the loop, so all chapters are looked up for the same user even if the
        // current user changes during an await.
        const QString user = _userId();
        for (const QString &path : std::as_const(_chapterPaths)) {
            const QString hash = BookMentionResourceService::contentHashForParagraphs(_paragraphsOf(path));
            const std::optional<QList<BookMentionRecord>> stored =
                co_await _deps.mentionService->getPersisted(_bookUuid, path, hash, _deps.database, user);
            if (!self)
                co_return;
            // One stored chapter is enough to count as generated. With three chapters, of which
            // one has 5 stored records and two have nothing, the row reads 5 mentions.
            if (stored) {
                anyStored = true;
                collected << *stored;
            }
        }
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    // A failure leaves _mentions at its earlier value; the status text shows the failure first. An
    // exception in one chapter ends the loop, so a partly collected list is not shown.
    if (!failure.isNull())
        _mentionFailure = failure;
    else if (anyStored)
        _mentions = collected;
    else
        _mentions.reset();
    _isLoadingMentions = false;
    _rebuild();
}

// Detects every chapter again without asking for stored records first, unlike _loadMentions().
// Detection runs directly on the calling thread, so the storing call is the one place where this
// can suspend. Chapters stored before a failure stay stored, while the shown list keeps its
// earlier value.
QCoro::Task<> ChapterResourceManagementDialog::_generateMentions()
{
    if (_isMentionBusy)
        co_return;
    QPointer<ChapterResourceManagementDialog> self(this);
    // Set before the first await, so a second call returns at the check above; _rebuild() also
    // withholds both mention actions while it is set.
    _isMentionBusy = true;
    _mentionFailure.reset();
    _rebuild();
    QList<BookMentionRecord> collected;
    QString failure;
    try {
        if (!_deps.mentionService)
            throw std::runtime_error("Book mentions are not available in this window.");
        const QString user = _userId();
        for (const QString &path : std::as_const(_chapterPaths)) {
            const QList<QPair<int, QString>> paragraphs = _paragraphsOf(path);
            QMap<int, QString> byIndex;
            for (const auto &[index, text] : paragraphs)
                byIndex.insert(index, text);
            // The hash and the detection use the same map, so the records are stored under the
            // hash of exactly the text they came from.
            const QString hash = BookMentionResourceService::contentHashForParagraphs(byIndex);
            const QList<BookMentionRecord> records =
                BookMentionResourceService::detectFromParagraphs(path, byIndex, _bookTitle);
            co_await _deps.mentionService->persist(_bookUuid, path, hash, _deps.database, records, user);
            if (!self)
                co_return;
            collected << records;
        }
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (failure.isNull())
        _mentions = collected;
    else
        _mentionFailure = failure;
    _isMentionBusy = false;
    _rebuild();
}

// Nothing here is awaited, so the whole clear runs before the call returns and no guard against a
// deleted dialog is needed. The closing co_return is what makes this a coroutine.
QCoro::Task<> ChapterResourceManagementDialog::_clearMentions()
{
    if (_isMentionBusy)
        co_return;
    _isMentionBusy = true;
    _mentionFailure.reset();
    _rebuild();
    // A failed clear shows its error and frees the row again, as a failed
    // generation does.
    try {
        if (!_deps.database)
            throw std::runtime_error("No database is open.");
        const QString user = _userId();
        // Prefers the mention service and falls back to deleting the stored row directly when the
        // window has none.
        for (const QString &path : std::as_const(_chapterPaths)) {
            if (_deps.mentionService)
                _deps.mentionService->clear(_bookUuid, path, _deps.database, user);
            else
                _deps.database->deleteChapterResource(_bookUuid, path, user);
        }
        // Reached only when every chapter was cleared; after an exception midway the earlier list
        // stays, and with it the clear action.
        _mentions.reset();
    } catch (const std::exception &error) {
        _mentionFailure = QString::fromUtf8(error.what());
        qWarning().noquote() << QStringLiteral("Failed to clear book mentions: ") + *_mentionFailure;
    }
    _isMentionBusy = false;
    _rebuild();
    co_return;
}

// When the model is not ready, this starts its download and ends. Embedding does not follow by
// itself: the action has to be used again once the model is there.
QCoro::Task<> ChapterResourceManagementDialog::_generateEmbeddings()
{
    QPointer<ChapterResourceManagementDialog> self(this);
    LocalEmbeddingModelManager *models = _deps.modelManager;
    if (!models || models->status() != LocalEmbeddingModelManager::Status::ready) {
        // The row follows the download through the manager's notifications.
        if (models)
            models->startDownload();
        co_return;
    }
    const QString user = _userId();
    // Bounded by both lists because load() fills them step by step; a click during loading handles
    // the chapters prepared so far. Each sync is awaited before the next begins, so chapters are
    // embedded one after another.
    for (int i = 0; i < _requests.size() && i < _controllers.size(); ++i) {
        QPointer<ChapterEmbeddingController> controller = _controllers[i];
        if (!self || !controller)
            co_return;
        // A copy, since load() may append to _requests during the await and move its elements.
        const ChapterTalkRequest request = _requests[i];
        co_await controller->sync(request, _deps.database, user);
    }
}

void ChapterResourceManagementDialog::_clearEmbeddings()
{
    const QString user = _userId();
    for (int i = 0; i < _chapterPaths.size(); ++i) {
        if (_deps.database) {
            // Caught per chapter, so a failed deletion does not keep the following chapters from
            // being cleared.
            try {
                _deps.database->deleteChapterEmbeddings(_bookUuid, _chapterPaths[i], user, localModelId);
                // Vectors of another configured provider go as well.
                const QString model = i < _controllers.size() && _controllers[i] ? _controllers[i]->modelId()
                                                                                  : QString();
                // Skips a second deletion when the controller already uses the local model.
                if (!model.isEmpty() && model != localModelId)
                    _deps.database->deleteChapterEmbeddings(_bookUuid, _chapterPaths[i], user, model);
            } catch (const std::exception &error) {
                qWarning().noquote() << QStringLiteral("Failed to clear chapter embeddings: ")
                        + QString::fromUtf8(error.what());
            }
        }
        if (i < _controllers.size() && _controllers[i])
            _controllers[i]->clear();
    }
}

// --- display --------------------------------------------------------------------------------

QString ChapterResourceManagementDialog::embeddingStatusText() const
{
    using Status = LocalEmbeddingModelManager::Status;
    // Several states can hold at once, and the order of the returns below decides which one is
    // shown: a missing or failed model, a download, a running embedding, a failure, then all
    // ready. So a failed chapter stays hidden while another is still embedding.
    const LocalEmbeddingModelManager *models = _deps.modelManager;
    const Status modelStatus = models ? models->status() : Status::notDownloaded;
    int ready = 0;
    bool anyEmbedding = false;
    std::optional<QString> firstFailure;
    bool anyFailed = false;
    int done = 0;
    int total = 0;
    qint64 bytes = 0;
    const QList<ChapterEmbeddingController *> list = controllers();
    for (const ChapterEmbeddingController *controller : list) {
        switch (controller->status()) {
        case ChapterEmbeddingStatus::ready:
            ++ready;
            break;
        case ChapterEmbeddingStatus::embedding:
            anyEmbedding = true;
            break;
        case ChapterEmbeddingStatus::failed:
            // Keeps the error of the first failed chapter. The separate flag is needed because
            // that error may be absent, in which case the text says "unknown error".
            if (!anyFailed)
                firstFailure = controller->error();
            anyFailed = true;
            break;
        default:
            break;
        }
        // Summed over chapters in any state. One ready chapter with 10 of 10 chunks, one embedding
        // at 4 of 8 and one at 0 of 0 give "1/3 chapters (14/18 chunks)".
        done += controller->doneChunks();
        total += controller->totalChunks();
        bytes += controller->storedBytes();
    }
    // Without the empty test, 0 ready of 0 controllers would count as finished before load() has
    // added the first.
    const bool allReady = !list.isEmpty() && ready == list.size();
    const int chapters = int(_chapterPaths.size());

    if (modelStatus == Status::notDownloaded || modelStatus == Status::failed)
        return QStringLiteral("Local embedding model not downloaded yet.");
    // models cannot be null here, because a missing manager was given the status notDownloaded and
    // has returned above.
    if (modelStatus == Status::downloading)
        return QStringLiteral("Downloading model · %1 / %2")
            .arg(WaitingRoomEmbeddingController::formatBytes(models->downloadedBytes()),
                 WaitingRoomEmbeddingController::formatBytes(models->totalBytes()));
    if (anyEmbedding)
        return isAggregate()
            ? QStringLiteral("Embedding · %1/%2 chapters (%3/%4 chunks)").arg(ready).arg(chapters).arg(done).arg(total)
            : QStringLiteral("Embedding · %1/%2").arg(done).arg(total);
    if (anyFailed)
        return QStringLiteral("Failed: ") + (firstFailure && !firstFailure->isEmpty() ? *firstFailure
                                                                                      : QStringLiteral("unknown error"));
    if (allReady)
        return isAggregate() ? QStringLiteral("%1 chapters embedded · %2 chunks (%3)")
                                   .arg(chapters)
                                   .arg(done)
                                   .arg(WaitingRoomEmbeddingController::formatBytes(bytes))
                             : QStringLiteral("%1 chunks embedded (%2)")
                                   .arg(done)
                                   .arg(WaitingRoomEmbeddingController::formatBytes(bytes));
    return QStringLiteral("Not generated yet.");
}

// Loading comes before failure, and failure before the list, so an old list kept after a failed
// run is not shown as its result.
QString ChapterResourceManagementDialog::mentionStatusText() const
{
    if (_isLoadingMentions)
        return {};
    if (_mentionFailure)
        return QStringLiteral("Failed: ") + *_mentionFailure;
    if (!_mentions)
        return QStringLiteral("Not generated yet.");
    QString text = QStringLiteral("%1 mention(s) found").arg(_mentions->size());
    // Counts the chapters covered by the dialog, not those that hold a mention.
    if (isAggregate())
        text += QStringLiteral(" across %1 chapters").arg(_chapterPaths.size());
    return text;
}

QWidget *ChapterResourceManagementDialog::_buildEmbeddingStatus()
{
    using Status = LocalEmbeddingModelManager::Status;
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    const SchemeColors scheme = SchemeColors::of(this);
    const QString text = embeddingStatusText();
    const Status modelStatus = _deps.modelManager ? _deps.modelManager->status() : Status::notDownloaded;
    const QList<ChapterEmbeddingController *> list = controllers();
    const bool anyEmbedding = std::any_of(list.begin(), list.end(), [](const ChapterEmbeddingController *c) {
        return c->status() == ChapterEmbeddingStatus::embedding;
    });
    // These branches follow the order of the returns in embeddingStatusText(); a changed order
    // there needs the same change here, or the colour and bar no longer fit the text.
    QColor color = scheme.onSurface;
    if (modelStatus == Status::notDownloaded || modelStatus == Status::failed) {
        color = scheme.onSurfaceVariant;
    } else if (modelStatus == Status::downloading) {
        QProgressBar *bar = thinBar(box);
        bar->setRange(0, 1000);
        // Scaled to thousandths because the bar takes whole numbers: a progress of 0.375 becomes
        // 375. An unknown progress shows as 0.
        bar->setValue(int(_deps.modelManager->downloadProgress().value_or(0.0) * 1000));
        layout->addWidget(bar);
    } else if (anyEmbedding) {
        int done = 0;
        int total = 0;
        for (const ChapterEmbeddingController *c : list) {
            done += c->doneChunks();
            total += c->totalChunks();
        }
        QProgressBar *bar = thinBar(box);
        // Before any chunk count is known, total is 0 and the range 0 to 0 makes the bar a busy
        // indicator.
        bar->setRange(0, total);
        bar->setValue(total > 0 ? done : 0);
        layout->addWidget(bar);
    } else if (text.startsWith(QLatin1String("Failed: "))) {
        color = errorColor();
    } else if (text == QLatin1String("Not generated yet.")) {
        color = scheme.onSurfaceVariant;
    }
    layout->addWidget(statusLabel(text, color, box));
    return box;
}

QWidget *ChapterResourceManagementDialog::_buildMentionStatus()
{
    const SchemeColors scheme = SchemeColors::of(this);
    if (_isLoadingMentions) {
        QProgressBar *bar = thinBar(nullptr);
        bar->setRange(0, 0);
        return bar;
    }
    QColor color = scheme.onSurface;
    if (_mentionFailure)
        color = errorColor();
    else if (!_mentions)
        color = scheme.onSurfaceVariant;
    return statusLabel(mentionStatusText(), color, nullptr);
}

// Safe to call repeatedly
void ChapterResourceManagementDialog::_rebuild()
{
    // takeAt() gives up ownership of the layout item, so it is deleted here.
    while (QLayoutItem *item = _rows->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Hidden at once but deleted later: a click on a row's own button can lead here, and
            // that button must outlive its signal.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    auto divider = [this] {
        auto *line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        QPalette palette = line->palette();
        palette.setColor(QPalette::WindowText, SchemeColors::withOpacity(SchemeColors::of(this).onSurface, 0.12));
        line->setPalette(palette);
        return line;
    };
    QPointer<ChapterResourceManagementDialog> self(this);
    const QList<ChapterEmbeddingController *> list = controllers();
    // all_of is true for an empty list, hence the extra test. Clearing embeddings is offered when
    // every chapter is ready; otherwise an empty function is passed.
    const bool allReady = !list.isEmpty() && std::all_of(list.begin(), list.end(), [](const auto *c) {
        return c->status() == ChapterEmbeddingStatus::ready;
    });
    _embeddingRow = new ResourceRow(
        QStringLiteral("Embedding (vector)"), _buildEmbeddingStatus(), [self] { if (self) self->_generateEmbeddings(); },
        allReady ? std::function<void()>([self] { if (self) self->_clearEmbeddings(); }) : std::function<void()>());
    _embeddingRow->setObjectName(QStringLiteral("embeddingRow"));
    _rows->addWidget(_embeddingRow);
    _rows->addWidget(divider());

    std::function<void()> generate;
    std::function<void()> clear;
    if (!_isMentionBusy)
        generate = [self] {
            if (self)
                self->_generateMentions();
        };
    // A stored empty result also sets _mentions, so a scan that found nothing can still be
    // cleared.
    if (!_isMentionBusy && _mentions)
        clear = [self] {
            if (self)
                self->_clearMentions();
        };
    _mentionRow = new ResourceRow(QStringLiteral("Book mentions"), _buildMentionStatus(), generate, clear);
    _mentionRow->setObjectName(QStringLiteral("mentionRow"));
    _rows->addWidget(_mentionRow);
    _rows->addWidget(divider());

    // A placeholder row: both of its actions are empty.
    _summaryRow = new ResourceRow(QStringLiteral("Chapter Summary"),
                                  statusLabel(QStringLiteral("Not available yet"),
                                              SchemeColors::of(this).onSurfaceVariant, nullptr),
                                  {}, {});
    _summaryRow->setObjectName(QStringLiteral("summaryRow"));
    _rows->addWidget(_summaryRow);
    // Runs once the new rows are in the layout, since it recolours the labels it finds there.
    chapterResourceApplyTextColor(_rows->parentWidget(), SchemeColors::of(this).onSurface);
    // Rows added to a shown dialog appear at once, not a turn later.
    for (int i = 0; i < _rows->count(); ++i)
        if (QWidget *widget = _rows->itemAt(i)->widget())
            widget->show();
    // Rows made after the theme took effect keep the light palette; the
    // window's palette set afresh reaches them.
    if (property("quorvelAppTheme").isValid()) {
        // Qt ignores a palette equal to the current one, so the reset makes the next call a real
        // change that is passed on to the children.
        setPalette(QPalette());
        setPalette(AppTheme::paletteFor(AppTheme::of(this)));
    }
}

// The parameters are taken by value because the coroutine outlives the caller's expression. It
// ends when the dialog is finished, not when its work is.
QCoro::Task<> showChapterResourceManagementDialog(QWidget *context, QString bookTitle, QString bookUuid,
                                                  TocItem tocItem, EpubV2Resolver *engine,
                                                  ChapterResourceManagementDialog::Dependencies dependencies)
{
    if (!context)
        co_return;
    // A blank title falls back to the engine's, then to a fixed text. The result matters beyond
    // display, as _generateMentions() passes it to the detection.
    QString title = bookTitle.trimmed();
    if (title.isEmpty() && engine && engine->title())
        title = engine->title()->trimmed();
    if (title.isEmpty())
        title = QStringLiteral("Unknown Book");
    QPointer<ChapterResourceManagementDialog> dialog =
        new ChapterResourceManagementDialog(dependencies, bookUuid, title, engine, tocItem, context->window());
    dialog->open();
    // Not awaited, so the dialog can be closed while chapters are still loading.
    dialog->load();
    co_await SignalWaiter<QDialog, int>{dialog.data(), &QDialog::finished};
    // The parent window may have deleted the dialog already, which the QPointer shows.
    if (dialog)
        dialog->deleteLater();
}
