#pragma once

#include "features/books/public_import/public_book_import_progress.h"

#include <QObject>

// The current progress of one opening; its dialog follows it.
class PublicBookImportProgressHolder : public QObject
{
    Q_OBJECT
public:
    explicit PublicBookImportProgressHolder(PublicBookImportProgress initial = {}, QObject *parent = nullptr);

    PublicBookImportProgress value() const { return _value; }
    // Emits changed() only when the value differs.
    void setValue(const PublicBookImportProgress &value);

signals:
    void changed();

private:
    PublicBookImportProgress _value;
};
