#pragma once

#include "catalogues/aozora/aozora_book.h"
#include "catalogues/aozora/aozora_content_length_filter.h"

#include <QList>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

class AozoraDatabaseService;

// The Aozora Bunko screen's access to the catalogue: answers nothing while
// the catalogue is closed, and opens an installed one for the count.
// Virtual so that screen tests can count and hold back searches.
class AozoraRepository
{
public:
    explicit AozoraRepository(AozoraDatabaseService &service);
    // Null: a window without a catalogue service (never installed).
    explicit AozoraRepository(AozoraDatabaseService *service);
    virtual ~AozoraRepository() = default;

    // Whether the catalogue file is there.
    virtual QCoro::Task<bool> isInstalled();
    // Empty while the service is not initialised.
    virtual QCoro::Task<QList<AozoraBook>> search(QString query,
                                                  std::optional<AozoraContentLengthFilter> contentLength);
    // Opens an installed catalogue first (raises when it cannot be opened);
    // 0 while it stays closed.
    virtual QCoro::Task<int> getCatalogCount();

protected:
    AozoraRepository() = default;

private:
    QPointer<AozoraDatabaseService> _service;
};
