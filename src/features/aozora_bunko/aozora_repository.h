#pragma once

#include "features/aozora_bunko/aozora_book.h"
#include "features/aozora_bunko/aozora_content_length_filter.h"

#include <QList>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

class AozoraDatabaseService;

// The Aozora Bunko screen's access to the catalogue: answers nothing while
// the catalogue is closed, and opens an installed one for the count.
class AozoraRepository
{
public:
    explicit AozoraRepository(AozoraDatabaseService &service);

    // Empty while the service is not initialised.
    QCoro::Task<QList<AozoraBook>> search(QString query, std::optional<AozoraContentLengthFilter> contentLength);
    // Opens an installed catalogue first; 0 while it stays closed.
    QCoro::Task<int> getCatalogCount();

private:
    QPointer<AozoraDatabaseService> _service;
};
