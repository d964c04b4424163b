/*
 * Renders a widget to a PNG in a folder named by the environment or under the working directory,
 * creating that folder before saving.
 */
#include "support/widget_snapshot.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

QString saveWidgetSnapshot(QWidget *widget, const QString &name)
{
    QString folder = qEnvironmentVariable("QUORVEL_SNAPSHOT_DIR");
    if (folder.isEmpty())
        folder = QDir::currentPath() + QStringLiteral("/test-snapshots");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!widget->grab().save(path, "PNG"))
        return {};
    return path;
}
