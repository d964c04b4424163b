#pragma once

#include "features/gutenberg/presentation/gutenberg_screen_catalog.h"

#include <QPointer>

class GutenbergDatabaseService;

// The screen's catalogue: the window's installed Gutenberg database through
// its repository. A service that is gone answers "not initialized".
class GutenbergDatabaseCatalog final : public GutenbergScreenCatalog
{
public:
    explicit GutenbergDatabaseCatalog(GutenbergDatabaseService *service);

    QCoro::Task<GutenbergSearchResult> fetchBooks(GutenbergBookFilters filters, bool isAdmin, int page,
                                                  QString query) override;
    QCoro::Task<qint64> totalAvailableBooksCount(bool isAdmin) override;
    QCoro::Task<QStringList> availableCategories() override;
    QCoro::Task<QStringList> availableBookshelves() override;
    QCoro::Task<bool> isInstalled() override;

private:
    GutenbergDatabaseService &_require() const;

    QPointer<GutenbergDatabaseService> _service;
};
