#pragma once

#include "features/ai_context/chapter_embedding_controller.h"
#include "features/ai_context/chapter_talk_request.h"
#include "reader_stores/book_mention_record.h"
#include "epub/toc_item.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AppDatabase;
class BookMentionResourceService;
class EpubV2Resolver;
class LocalEmbeddingModelManager;
class QLabel;
class QProgressBar;
class QVBoxLayout;
class ResourceRow;
class WindowServices;

// What the AI features keep per chapter, for one contents entry and the
// chapters below it: the chapter embeddings, the detected book mentions and
// (not yet available) a chapter summary, each with Generate and Clear.
//
// The leaves of the entry count once per chapter file (fragments ignored).
// Chapters are handled strictly one after the other; a mention operation
// sets a busy flag that keeps a second one from starting. Results that
// arrive after the dialog has closed are dropped; the work itself runs on.
// The texts are fixed English texts.
class ChapterResourceManagementDialog : public QDialog
{
    Q_OBJECT
public:
    static const QString localModelId; // "nomic-embed-text-v1.5.Q4_K_M"
    static constexpr int kContentWidth = 420;

    struct Dependencies
    {
        AppDatabase *database = nullptr;
        // The book service's user ("guest" when none).
        std::function<QString()> currentUserId;
        LocalEmbeddingModelManager *modelManager = nullptr;
        BookMentionResourceService *mentionService = nullptr;
        // The embedder of the chapter controllers: the window's configured
        // provider; none leaves every chapter waiting for a model.
        ChapterEmbeddingController::ProviderSource embeddingProviders;

        static Dependencies of(WindowServices &context);
    };

    ChapterResourceManagementDialog(Dependencies dependencies, QString bookUuid, QString bookTitle,
                                    EpubV2Resolver *engine, TocItem tocItem, QWidget *parent = nullptr);
    ~ChapterResourceManagementDialog() override;

    // The entry's leaves (the entry itself without children), depth first,
    // each chapter file once: the first leaf of a path up to "#" stays.
    static QList<TocItem> _dedupedLeaves(const TocItem &item);

    // Opening: the model check, each chapter's texts and controller, then
    // the stored mentions. Started by show…(); tests await it.
    QCoro::Task<> load();
    QCoro::Task<> _loadMentions();
    QCoro::Task<> _generateMentions();
    QCoro::Task<> _clearMentions();
    QCoro::Task<> _generateEmbeddings();
    void _clearEmbeddings();

    QStringList chapterPaths() const { return _chapterPaths; }
    bool isAggregate() const { return _chapterPaths.size() > 1; }
    const QList<ChapterTalkRequest> &requests() const { return _requests; }
    QList<ChapterEmbeddingController *> controllers() const;
    std::optional<QList<BookMentionRecord>> mentions() const { return _mentions; }
    bool isLoadingMentions() const { return _isLoadingMentions; }
    bool isMentionBusy() const { return _isMentionBusy; }
    std::optional<QString> mentionFailure() const { return _mentionFailure; }

    QString embeddingStatusText() const;
    QString mentionStatusText() const;
    ResourceRow *embeddingRow() const { return _embeddingRow; }
    ResourceRow *mentionRow() const { return _mentionRow; }
    ResourceRow *summaryRow() const { return _summaryRow; }

private:
    QString _userId() const;
    QList<QPair<int, QString>> _paragraphsOf(const QString &chapterPath) const;
    void _rebuild();
    QWidget *_buildEmbeddingStatus();
    QWidget *_buildMentionStatus();

    Dependencies _deps;
    QString _bookUuid;
    QString _bookTitle;
    QPointer<EpubV2Resolver> _engine;
    TocItem _tocItem;
    QList<TocItem> _leaves;
    QStringList _chapterPaths;
    QList<ChapterTalkRequest> _requests;
    QList<QPointer<ChapterEmbeddingController>> _controllers;

    std::optional<QList<BookMentionRecord>> _mentions;
    bool _isLoadingMentions = true;
    bool _isMentionBusy = false;
    std::optional<QString> _mentionFailure;

    QLabel *_subtitle = nullptr;
    QVBoxLayout *_rows = nullptr;
    ResourceRow *_embeddingRow = nullptr;
    ResourceRow *_mentionRow = nullptr;
    ResourceRow *_summaryRow = nullptr;
};

// Shows the dialog (modal) for the entry and completes when it closes. The
// reader passes its book title, else the engine's, else "Unknown Book".
QCoro::Task<> showChapterResourceManagementDialog(QWidget *context, QString bookTitle, QString bookUuid,
                                                  TocItem tocItem, EpubV2Resolver *engine,
                                                  ChapterResourceManagementDialog::Dependencies dependencies);
