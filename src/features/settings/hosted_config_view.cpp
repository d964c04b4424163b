#include "features/settings/hosted_config_view.h"

#include "core/theme/app_theme.h"

#include <QLabel>
#include <QVBoxLayout>

HostedConfigView::HostedConfigView(const QString &objectName, const QString &title, bool isMobile, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(objectName);
    const ColorScheme scheme = AppTheme::of(parent ? parent : this).colorScheme;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    if (isMobile) {
        auto *heading = new QLabel(title, this);
        heading->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 700;"));
        layout->addWidget(heading);
        layout->addSpacing(16);
    }
    auto *note = new QLabel(QStringLiteral("These settings are not available in this version."), this);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.onSurfaceVariant.name()));
    layout->addWidget(note);
    layout->addStretch(1);
}
