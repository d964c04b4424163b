/*
 * Finds the language immersive reading should use for a book, writes it to the book row and shows
 * the message for a toggle. The resolver is a coroutine that can wait three times, for detection,
 * for the dialog and for the save, and it checks after each wait that the screen still exists. The
 * database write is synchronous and reports failure by throwing.
 */
#include "features/reader_chrome/reader_immersive_language.h"

#include "core/database/app_database.h"
#include "features/reader_chrome/book_language_dialog.h"
#include "l10n/app_localizations.h"
#include "services/window_services.h"
#include "shared/widgets/copyable_snack_bar.h"

#include <QPointer>
#include <QWidget>

#include <stdexcept>

QCoro::Task<std::optional<QString>>
resolveReaderImmersiveLanguage(QWidget *screen, const WindowServices &context, std::optional<QString> bookLanguage,
                               std::function<QCoro::Task<std::optional<QString>>()> detect,
                               std::function<QCoro::Task<>(QString code)> save)
{
    // A book language that normalizes to a reader code ends the coroutine here, before any wait,
    // so neither detect() nor save() runs.
    if (const auto code = BookLanguageDialog::normalizeReaderLanguageCode(bookLanguage))
        co_return code;
    // The widget may be destroyed during any co_await below; the QPointer then turns null, where
    // the raw pointer would dangle.
    QPointer<QWidget> host(screen);
    std::optional<QString> suggestion;
    if (detect) {
        QCoro::Task<std::optional<QString>> detecting = detect();
        suggestion = co_await detecting;
    }
    if (!host)
        co_return std::nullopt;
    const std::optional<QString> chosen = co_await BookLanguageDialog::show(host, context, suggestion);
    if (!host || !chosen)
        co_return std::nullopt;
    if (save) {
        const QString code = *chosen;
        QCoro::Task<> saving = save(code);
        co_await saving;
    }
    // The save has already finished here, so an empty answer at this point does not mean that
    // nothing was stored.
    if (!host)
        co_return std::nullopt;
    co_return chosen;
}

Book writeReaderBookLanguage(AppDatabase *db, const Book &book, const QString &code)
{
    if (!db)
        throw std::runtime_error("no database");
    BooksCompanion fields;
    fields.language = code;
    if (!db->updateBookFields(book.uuid, book.userId, fields))
        throw std::runtime_error("the book row no longer exists");
    if (std::optional<Book> stored = db->getBookByUuid(book.uuid, book.userId))
        return *stored;
    Book updated = book;
    updated.language = code;
    return updated;
}

void showImmersiveModeMessage(QWidget *screen, bool on, const QString &code)
{
    const AppLocalizations *texts = AppLocalizations::of(screen);
    if (!texts)
        return;
    if (!on) {
        CopyableSnackBar::show(screen, texts->immersiveReadingDisabled(texts->localeName()), std::nullopt, false);
        return;
    }
    const std::optional<ReaderLanguage> known = BookLanguageDialog::supportedReaderLanguageForCode(code);
    CopyableSnackBar::show(screen, texts->immersiveReadingEnabled(known ? known->label : code), std::nullopt, false);
}
