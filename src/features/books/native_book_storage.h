#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

// The book folders on disk: <documents>/books/<uuid> holds a book's file
// ("book.epub", "book.pdf", "book.<format>" or an unpacked Aozora work) and
// its "cover.png". Imports and downloads write the folders; this removes
// them. Holds no state besides the documents folder.
class NativeBookStorage
{
public:
    explicit NativeBookStorage(QString documentsFolder);

    const QString &documentsFolder() const { return _documentsFolder; }

    // Removes the book's folder with everything in it. The folder is built
    // from the uuid, never taken from a stored file path, and removed only
    // when it resolves to a place strictly inside the books folder (a book
    // folder that is a symbolic link loses the link, not its target). A
    // uuid that is not a canonical UUID raises std::invalid_argument and
    // touches nothing; every other failure is logged and the call completes.
    QCoro::Task<> deleteBookFile(const QString &bookUuid) const;

private:
    QString _documentsFolder;
};

std::unique_ptr<NativeBookStorage> createBookStorage(const QString &documentsFolder);
