/*
 * Sets up what the book-wide dialogs need beyond the sheet's services, with no real model or
 * network service behind it. dialogServices() takes the services of the base fixture and adds
 * hooks which record their calls in the fields here or answer with values the test sets. Models
 * are made on first use with a model file present; a test that wants none calls makeModels(false)
 * first.
 */
#pragma once

// MentionWorld with what the two book-wide dialogs add: the stored-mention
// service, a local model manager over a hub that has no model, an embedder
// the test chooses, a counted pull and a scripted download.

#include "mention_books.h"
#include "mention_world.h"

#include "core/network/network_http_client.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "features/ai_context/text_embedding_provider.h"
#include "reader_stores/book_mention_resource_service.h"
#include "features/book_mentions/book_resource_dialog_services.h"
#include "support/fake_http_server.h"
#include "support/gguf_writer.h"

#include <QDir>
#include <QFile>
#include <QLabel>

// Embeds every text as the same vector, or fails with the given text.
class FixedEmbedder final : public TextEmbeddingProvider
{
public:
    std::optional<QString> failure;
    int calls = 0;
    QCoro::Task<QVector<double>> embedDocument(QString) override
    {
        // Counted before the failure is thrown, so a failing call counts too: a run that stops at
        // its first chapter leaves 1.
        ++calls;
        if (failure)
            throw std::runtime_error(failure->toStdString());
        co_return QVector<double>{1.0, 0.0, 0.5};
    }
    QCoro::Task<QVector<double>> embedQuery(QString text) override { return embedDocument(text); }
};

// The manager is declared after the hub, so it is destroyed first and never outlives the server it
// was given.
struct ResourceWorld : MentionWorld
{
    BookMentionResourceService mentionService;
    FakeHttpServer hub;
    std::unique_ptr<LocalEmbeddingModelManager> models;
    std::shared_ptr<FixedEmbedder> embedder = std::make_shared<FixedEmbedder>();
    int pulls = 0;
    QStringList downloadsAsked;
    bool downloadAnswer = false;
    // Written to the book's path when a download is agreed to.
    QByteArray downloadBytes;

    void makeModels(bool withModel)
    {
        const QString support = docs.root() + QStringLiteral("/support");
        QDir().mkpath(support + QStringLiteral("/embedding_models"));
        if (withModel) {
            // A file of the expected name in this folder is what makes the manager find a model.
            QFile file(support + QStringLiteral("/embedding_models/") + LocalEmbeddingModelManager::modelFileName);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(GgufWriter::embeddingModel());
        }
        models = std::make_unique<LocalEmbeddingModelManager>(support, nullptr, std::make_shared<NetworkHttpClient>(),
                                                              hub.baseUrl().toString());
    }

    static QCoro::Task<> noPull(int *pulls)
    {
        ++*pulls;
        co_return;
    }
    static QCoro::Task<bool> answer(bool value) { co_return value; }
    // Takes the embedder by value, so the coroutine frame shares in owning it.
    static QCoro::Task<ChapterEmbeddingController::ProviderChoice> choice(std::shared_ptr<FixedEmbedder> embedder)
    {
        ChapterEmbeddingController::ProviderChoice c;
        c.configuredName = QStringLiteral("test");
        c.resolved = ResolvedEmbeddingProvider{embedder, QStringLiteral("test:fixed")};
        co_return c;
    }

    BookResourceDialogServices dialogServices()
    {
        if (!models)
            makeModels(true);
        BookResourceDialogServices s;
        s.mentions = services();
        s.mentionService = &mentionService;
        s.modelManager = models.get();
        std::shared_ptr<FixedEmbedder> fixed = embedder;
        s.embeddingProviders = [fixed] { return choice(fixed); };
        s.pullMentionedBooks = [this] { return noPull(&pulls); };
        // The file is written before the answer is given, so the book is in place when the dialog
        // hears yes. On a refusal just the uuid is recorded.
        s.confirmAndDownloadBook = [this](QWidget *, Book book) {
            downloadsAsked << book.uuid;
            if (downloadAnswer)
                MentionBooks::write(book.filePath, downloadBytes);
            return answer(downloadAnswer);
        };
        return s;
    }

    // The row comes first, because addBook decides the path the file is written to.
    Book epubBook(const QString &uuid, const QString &title, const QList<MentionBooks::Chapter> &chapters)
    {
        Book book = addBook(uuid, title);
        MentionBooks::write(book.filePath, MentionBooks::build(title, chapters));
        return book;
    }

    // A null row or a row without the label gives an empty text, so a comparison fails instead of
    // crashing.
    static QString statusOf(const QWidget *row)
    {
        const auto *label = row ? row->findChild<QLabel *>(QStringLiteral("statusText")) : nullptr;
        return label ? label->text() : QString();
    }
};
