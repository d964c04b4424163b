#pragma once

#include <QString>
#include <QVariantMap>

#include <stdexcept>

// Raised when a reader window's argument string is not a JSON object.
class InvalidWindowArgumentsError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The arguments a reader window is created with. Encoded as a JSON object
// with the keys in this order; "type" is "reader" (or "file_loader" for the
// standalone viewer of "filePath").
struct ReaderWindowArguments
{
    QString type = QStringLiteral("reader");
    QString bookUuid;
    QString filePath;
    QString format;
    QString title;
    QString userId = QStringLiteral("guest");
    // A message for the reader to show once it is up ("notice", written only
    // when set): what the opening did to the library is read where the user
    // looks, not in the library window under the reader.
    QString notice;

    QString toJson() const;
    bool operator==(const ReaderWindowArguments &) const = default;

    // An empty string gives an empty map; anything but a JSON object raises
    // InvalidWindowArgumentsError.
    static QVariantMap decode(const QString &json);
};
